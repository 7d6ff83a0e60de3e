// Every figure the benchmark prints rests on these rules; a slip here would
// move the accuracy numbers without any change to the engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "ChildProcess.h"
#include "Dataset.h"
#include "Report.h"
#include "Scoring.h"

namespace kavrix_bench {
namespace {

using Json = nlohmann::ordered_json;

// Only truth and box are set, the two things the tests here vary or measure against; region and
// image path stay as LabelledImage leaves them.
LabelledImage labelled(const std::string& truth) {
    LabelledImage image;
    image.truth = truth;
    image.box = Box{100, 200, 80, 20};  // centre (140, 210)
    return image;
}

// The default box spans 90..190 x 195..225, so it holds the annotated centre (140, 210) and the
// whole annotated plate: a case that gives no box is a located plate. Null candidates leave the
// key out altogether instead of writing a null, so the scoring sees a plate without a list.
Json plate(const std::string& text, Box box = Box{90, 195, 100, 30}, Json candidates = nullptr) {
    Json p = {{"text", text},
              {"confidence", 0.9},
              {"box", {{"x", box.x}, {"y", box.y}, {"width", box.width}, {"height", box.height}}}};
    if (!candidates.is_null()) p["candidates"] = candidates;
    return p;
}

// The confidences are all equal, so nothing but text and position tells the candidates apart.
Json candidates(std::initializer_list<const char*> texts) {
    Json list = Json::array();
    for (const char* t : texts) list.push_back({{"text", t}, {"confidence", 0.1}});
    return list;
}

// Puts all five judgements in one string, so a failed case shows the whole score at once. The
// spacing is part of the expected text: a missing "top10" leaves the space after the word before
// it, and " elsewhere" brings its own, hence the two spaces in "located  elsewhere 1". A count of
// zero is not printed.
std::string describe(const Score& s) {
    return std::string(s.noPlate ? "noplate " : "") + (s.located ? "located " : "") +
           (s.top1 ? "top1 " : "") + (s.top10 ? "top10" : "") +
           (s.elsewhere ? " elsewhere " + std::to_string(s.elsewhere) : "");
}

// The cases keep place and text apart. Top1 looks at the first plate's text wherever its box lies;
// top10 also accepts the first plate's candidates and the text of later plates, but not their
// candidates. A plate whose box misses the annotated one, or is absent or unusable, adds to
// elsewhere, and a text of the wrong type has to score as a miss without throwing.
TEST(ScorePlatesTest, JudgesResultsAgainstTheAnnotatedPlate) {
    // Spans 400..500 x 10..40, well clear of the annotated plate in both directions.
    const Box elsewhere{400, 10, 100, 30};
    struct Case {
        const char* name;
        Json plates;
        std::string expected;  // as printed by describe()
    } cases[] = {
        {"no plate", Json::array(), "noplate "},
        {"exact read", Json::array({plate("ABC123")}), "located top1 top10"},
        {"case, spaces and dashes ignored", Json::array({plate("ab-c 123")}), "located top1 top10"},
        {"look-alikes are not folded", Json::array({plate("AB0123")}), "located "},
        {"right text in a box beside the plate", Json::array({plate("ABC123", elsewhere)}),
         "top1 top10 elsewhere 1"},
        {"truth among the first plate's candidates",
         Json::array({plate("A8C123", Box{90, 195, 100, 30}, candidates({"A8C123", "ABC123"}))}),
         "located top10"},
        {"truth read as a later plate", Json::array({plate("XYZ", elsewhere), plate("ABC123")}),
         "located top10 elsewhere 1"},
        {"a later plate's candidates do not count",
         Json::array({plate("XYZ", elsewhere),
                      plate("A8C123", Box{90, 195, 100, 30}, candidates({"ABC123"}))}),
         "located  elsewhere 1"},
        {"malformed plate scores as a miss", Json::array({Json{{"text", 5}}}), " elsewhere 1"},
        {"a box no int holds is no box",
         Json::array({Json{{"text", "ABC123"}, {"box", {{"x", 1e300}, {"y", 200}, {"width", 80}, {"height", 20}}}}}),
         "top1 top10 elsewhere 1"},
        {"two plates away from the annotated one", Json::array({plate("XYZ", elsewhere), plate("QRS", elsewhere)}),
         " elsewhere 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The truth is ABC123 in each case, so the table varies only what the engine returned.
        EXPECT_EQ(describe(scorePlates(c.plates, labelled("ABC123"))), c.expected);
    }
}

TEST(ScorePlatesTest, OverlapIsIntersectionOverUnion) {
    const Box truth = labelled("X").box;
    // The first check hands the annotated box back as the result, so intersection and union are
    // both 1600.
    EXPECT_DOUBLE_EQ(bestOverlap(Json::array({plate("X", truth)}), truth), 1.0);
    // Twice as wide, same height, covering the plate: 1600 / 3200.
    EXPECT_DOUBLE_EQ(bestOverlap(Json::array({plate("X", Box{100, 200, 160, 20})}), truth), 0.5);
    // 0..10 x 0..10 shares no pixel with the plate, so the intersection, and with it the ratio, is
    // exactly 0.
    EXPECT_DOUBLE_EQ(bestOverlap(Json::array({plate("X", Box{0, 0, 10, 10})}), truth), 0.0);
}

// The annotated plate is 100..180 x 200..220 (1600 square pixels).
TEST(ScoringTest, ObjectsAreScoredAroundTheAnnotatedPlate) {
    // Also used to fill the persons list: the entry there still says "car", so the person count
    // must come from the list an entry stands in, not from its type.
    auto vehicle = [](Box b) {
        return Json{{"type", "car"},
                    {"confidence", 0.8},
                    {"box", {{"x", b.x}, {"y", b.y}, {"width", b.width}, {"height", b.height}}}};
    };
    // The two partial cases bracket the share of the plate that must lie inside a vehicle. A car
    // from x = 112 covers 112..180, 68 of 80 pixels or 85 %, and counts; one from x = 120 covers
    // 60 of 80, or 75 %, and does not. Both cover the plate's full height. A vehicle without a box
    // still counts as a vehicle but cannot hold the plate.
    struct Case {
        const char* what;
        Json result;
        bool scored;
        int vehicles, persons;
        bool onVehicle;
    } cases[] = {
        {"an engine without the lists", Json{{"plates", Json::array()}}, false, 0, 0, false},
        {"no vehicle found", Json{{"vehicles", Json::array()}, {"persons", Json::array()}}, true, 0, 0, false},
        {"the plate's car and a person",
         Json{{"vehicles", Json::array({vehicle({50, 100, 200, 150})})}, {"persons", Json::array({vehicle({0, 0, 5, 5})})}},
         true, 1, 1, true},
        {"a car beside the plate", Json{{"vehicles", Json::array({vehicle({300, 100, 200, 150})})}}, true, 1, 0, false},
        {"85 % of the plate inside", Json{{"vehicles", Json::array({vehicle({112, 100, 200, 150})})}}, true, 1, 0, true},
        {"75 % of the plate inside", Json{{"vehicles", Json::array({vehicle({120, 100, 200, 150})})}}, true, 1, 0, false},
        {"a vehicle without a box", Json{{"vehicles", Json::array({Json{{"type", "car"}}})}}, true, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new score per case, so that counts cannot carry over and the unscored case is checked
        // against the initial values.
        ObjectScore score;
        // The return value is what separates an engine that lists no vehicles from one that looked
        // and found none: the counts are 0 in both cases.
        EXPECT_EQ(scoreObjects(c.result, labelled("X"), score), c.scored);
        EXPECT_EQ(score.vehicles, c.vehicles);
        EXPECT_EQ(score.persons, c.persons);
        EXPECT_EQ(score.plateOnVehicle, c.onVehicle);
    }
}

// The position is q * (n - 1) in the sorted values. For {4, 1, 3, 2} the median sits at 1.5,
// halfway between 2 and 3; for the eleven values 0.9 * 10 = 9 hits the tenth value, 100, with
// nothing to interpolate. An empty list gives 0 instead of reading past its end.
TEST(ReportTest, QuantilesInterpolateBetweenNeighbours) {
    EXPECT_DOUBLE_EQ(quantile({}, 0.5), 0.0);
    EXPECT_DOUBLE_EQ(quantile({4, 1, 3, 2}, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(quantile({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}, 0.9), 100.0);
}

// Three different failures count as errors: a non-zero code, a json_error despite code 0, and a
// crash. The first two still have timings and stay in the figures. The crash must be left out, not
// taken as 0 ms: with a zero the wall median would be 20 instead of 30 and the CPU mean 30 instead
// of 40.
TEST(ReportTest, FailedImagesCountAsErrorsAndCrashesHaveNoTiming) {
    const std::vector<nlohmann::json> records = {
        {{"code", 0}, {"ms", 10.0}, {"cpu_ms", 20.0}, {"top1", true}, {"top10", true}, {"elsewhere", 2}},
        {{"code", 11}, {"ms", 30.0}, {"cpu_ms", 40.0}},
        {{"code", 0}, {"ms", 50.0}, {"cpu_ms", 60.0}, {"json_error", "x"}},
        {{"crash", "the engine process died"}},
    };
    const Summary s = summarize(records);
    EXPECT_EQ(s.images, 4u);
    EXPECT_EQ(s.errors, 3u);
    EXPECT_EQ(s.top1, 1u);
    EXPECT_EQ(s.elsewhere, 2u);
    EXPECT_DOUBLE_EQ(s.wallMedian, 30.0);
    EXPECT_DOUBLE_EQ(s.cpuMedian, 40.0);
    EXPECT_DOUBLE_EQ(s.cpuMean, 40.0);
}

// The fifth record has no vehicles_found, so it stays out of these figures although its plate was
// read right. The fourth has the key with value 0 and does count, in withObjects but not in
// withVehicle. readOnVehicle needs both flags in one record: the third lies on a vehicle but was
// misread, which leaves just the first.
TEST(ReportTest, ObjectFiguresCountOnlyImagesThatListThem) {
    const std::vector<nlohmann::json> records = {
        {{"top1", true}, {"vehicles_found", 2}, {"persons_found", 1}, {"plate_on_vehicle", true}},
        {{"top1", true}, {"vehicles_found", 1}, {"persons_found", 0}, {"plate_on_vehicle", false}},
        {{"top1", false}, {"vehicles_found", 3}, {"persons_found", 0}, {"plate_on_vehicle", true}},
        {{"top1", false}, {"vehicles_found", 0}, {"persons_found", 0}, {"plate_on_vehicle", false}},
        {{"top1", true}},  // an engine that lists no vehicles
    };
    const Summary s = summarize(records);
    EXPECT_EQ(s.withObjects, 4u);
    EXPECT_EQ(s.withVehicle, 3u);
    EXPECT_EQ(s.vehicles, 6u);
    EXPECT_EQ(s.withPerson, 1u);
    EXPECT_EQ(s.readWithObjects, 2u) << "the plate read right, among images that list vehicles";
    EXPECT_EQ(s.readOnVehicle, 1u);
}

// The dot survives, so a read with a stray dot does not match a truth without one.
TEST(NormalizePlateTest, KeepsEverythingButCaseSpacesAndDashes) {
    EXPECT_EQ(normalizePlate("ab-12 3"), "AB123");
    EXPECT_EQ(normalizePlate("AB.123"), "AB.123");
}

// The validation split must stay the photos the trained models never saw:
// every third in name order, counted per region, and --limit applies after
// the split.
TEST(SplitTest, EveryThirdPhotoPerRegionInNameOrder) {
    kvtest::TempDir dir;
    std::filesystem::create_directories(dir.file("r"));
    // Names whose number order differs from their name order.
    const std::vector<std::string> names = {"p1", "p10", "p11", "p2", "p3", "p4", "p5", "p6"};
    // Each truth is the photo's own name, so the list of truths shows which photos a split picked.
    // The image content is a bare "x", which means loading a region must work without decoding the
    // pictures.
    for (const std::string& n : names) {
        dir.write("r/" + n + ".jpg", "x");
        dir.write("r/" + n + ".txt", n + ".jpg\t1\t2\t3\t4\t" + n + "\n");
    }
    // In name order the photos are numbered p1 = 0, p10 = 1, p11 = 2, p2 = 3, p3 = 4, p4 = 5, p5 =
    // 6, p6 = 7. Validation takes remainder 2 by three, so p11 and p4; tuning takes remainder 1
    // and fold0 remainder 0; training is both of those together. A limit of 0 means no limit.
    struct Case {
        Split split;
        size_t limit;
        std::vector<std::string> truths;
    } cases[] = {
        {Split::kAll, 0, names},
        {Split::kValidation, 0, {"p11", "p4"}},
        {Split::kTraining, 0, {"p1", "p10", "p2", "p3", "p5", "p6"}},
        {Split::kTraining, 2, {"p1", "p10"}},
        {Split::kTuning, 0, {"p10", "p3", "p6"}},
        {Split::kFold0, 0, {"p1", "p2", "p5"}},
    };
    for (const Case& c : cases) {
        std::vector<LabelledImage> images;
        std::string why;
        ASSERT_TRUE(loadRegion(dir.path(), "r", c.split, c.limit, images, why)) << why;
        std::vector<std::string> truths;
        for (const auto& image : images) truths.push_back(image.truth);
        EXPECT_EQ(truths, c.truths) << static_cast<int>(c.split) << " limit " << c.limit;
    }
    // The fold names are the residues: fold1 is the tuning photos, fold2 validation.
    for (const auto& [name, expected] : std::vector<std::pair<std::string, Split>>{
             {"fold0", Split::kFold0}, {"fold1", Split::kTuning}, {"fold2", Split::kValidation}}) {
        // Starts at a value none of the three names stands for, so a lookup that left it untouched
        // would fail the comparison.
        Split split = Split::kAll;
        EXPECT_TRUE(splitNamed(name, split)) << name;
        EXPECT_EQ(split, expected) << name;
    }
}

}  // namespace
}  // namespace kavrix_bench
