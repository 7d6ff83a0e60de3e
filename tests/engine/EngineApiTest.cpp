// The engine through its five exported functions, as the server calls it:
// plates read from real photos, the result codes of every refusal, the
// settings that filter plates, the engine config file and the result buffer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ServerHarness.h"
#include "Kavrix.h"

namespace {

using KAVRIX::KavrixErrors;

const std::string modelDir = KAVRIX_MODELS_DIR;

int code(KavrixErrors e) { return static_cast<int>(e); }

// A labelled photo's bytes; a missing photo folder fails the test saying
// where it looked.
std::string photo(const std::string& file) { return kvtest::readFile(kvtest::plateDataDir() + "/" + file); }

std::string encoded(const cv::Mat& image, const char* ext) {
    std::vector<unsigned char> out;
    cv::imencode(ext, image, out);
    return std::string(out.begin(), out.end());
}

// An engine config file in a fresh temporary folder, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& text) : path_(dir_.write("engine.json", text)) {}
    const std::string& path() const { return path_; }

private:
    kvtest::TempDir dir_;  // declared first: path_ is written into it
    std::string path_;
};

// Engine objects are never released (include/Kavrix.h, convention 1); the
// tests keep every one they create reachable until the process ends, as the
// server's table does (the table itself is never destroyed either, so the
// leak checker at exit still sees them).
std::vector<KavrixObject>& keptEngines() {
    static auto* engines = new std::vector<KavrixObject>;
    return *engines;
}

KavrixObject createEngine(const std::string& configPath, int* error) {
    std::vector<char> path(configPath.begin(), configPath.end());
    path.push_back('\0');
    KavrixObject obj = KavrixInit(path.data(), error);
    if (obj) keptEngines().push_back(obj);
    return obj;
}

// Init result for a config path: the code, and whether a handle came back.
struct InitOutcome {
    int error;
    bool handle;
};

InitOutcome init(const std::string& configPath) {
    int error = 0;
    KavrixObject obj = createEngine(configPath, &error);
    return {error, obj != nullptr};
}

// Runs one job on `engine`; returns the first non-zero code, or 0 with the JSON.
int recognizeWith(KavrixObject engine, const std::string& bytes, nlohmann::json* result = nullptr) {
    if (int rc = kvxAddImage(engine, bytes.data(), static_cast<long>(bytes.size()))) return rc;
    if (int rc = kvxinference(engine)) return rc;
    std::vector<char> buf(kavrixResultBufferSize);
    if (int rc = kvxGetResultJSON(engine, buf.data(), static_cast<int>(buf.size()))) return rc;
    if (result) *result = nlohmann::json::parse(buf.data());
    return 0;
}

class EngineApi : public ::testing::Test {
protected:
    // Loading the networks takes a while: one object serves the suite, as
    // one object serves a server's worker.
    static void SetUpTestSuite() {
        int error = 0;
        engine_ = createEngine("", &error);
        ASSERT_EQ(error, 0) << "models missing in " << modelDir << "? run scripts/setup_models.sh";
        ASSERT_NE(engine_, nullptr);
    }

    void SetUp() override {
        ASSERT_NE(engine_, nullptr);
        configure(KavrixSetting{});
    }

    void configure(const KavrixSetting& s) { ASSERT_TRUE(KavrixSettings(engine_, s)); }

    int recognize(const std::string& bytes, nlohmann::json* result = nullptr) {
        return recognizeWith(engine_, bytes, result);
    }

    static KavrixObject engine_;
};

KavrixObject EngineApi::engine_ = nullptr;

// One engine object reads photos of four sizes in a row (1280x720, 354x328,
// 1280x960, 1280x1280) and then the first again: OpenCV fixes a network's
// shapes at its first run, so every image must reach it at the same input
// size whatever its own. Two photos of one size in a row are decoded into
// the same memory: the second must be read, not what is left of the first.
TEST_F(EngineApi, ReadsPlatePhotosOfEachRegionAndSize) {
    struct Case {
        const char* region;
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"br", "br/AYO9034.jpg", "AYO9034"},
        {"br", "br/NYY1710.jpg", "NYY1710"},
        {"eu", "eu/test_060.jpg", "BA302OZ"},
        {"us", "us/car11.jpg", "DG3C8P"},
        {"br", "br/NZM5430.jpg", "NZM5430"},
        {"br", "br/AYO9034.jpg", "AYO9034"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        KavrixSetting s;
        s.templateCountries = {c.region};
        configure(s);
        nlohmann::json result;
        ASSERT_EQ(recognize(photo(c.file), &result), 0);
        ASSERT_FALSE(result["plates"].empty()) << result.dump();
        const auto& plate = result["plates"][0];
        EXPECT_EQ(plate["text"], c.text) << result.dump();
        EXPECT_EQ(plate["template"], c.region);
        EXPECT_GT(plate["confidence"].get<double>(), 0.5);
        EXPECT_LE(plate["confidence"].get<double>(), 1.0);
    }
}

// A plate at the side edge of a photo, a twentieth of it cut off: the
// character at the edge must still be read (the detector's line stops just
// short of it). The photo is cut to three plate sizes around the plate, then
// through the plate on one side.
TEST_F(EngineApi, ReadsAPlateCutByThePhotoEdge) {
    struct Case {
        const char* region;
        const char* file;
        cv::Rect plate;  // the label's box
        bool cutRight;   // else the left
        const char* text;
    };
    const Case cases[] = {
        {"br", "br/AZJ6991.jpg", {560, 642, 236, 76}, true, "AZJ6991"},
        {"us", "us/car6.jpg", {285, 124, 81, 40}, false, "AKS4329"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const cv::Mat whole = cv::imread(kvtest::plateDataDir() + "/" + c.file);
        ASSERT_FALSE(whole.empty());
        const cv::Rect& p = c.plate;
        cv::Rect around(p.x - 3 * p.width, p.y - 3 * p.height, 7 * p.width, 7 * p.height);
        around &= cv::Rect(0, 0, whole.cols, whole.rows);
        const int cut = p.width / 20;
        const int left = c.cutRight ? around.x : p.x + cut;
        const int right = c.cutRight ? p.x + p.width - cut : around.x + around.width;
        KavrixSetting s;
        s.templateCountries = {c.region};
        configure(s);
        nlohmann::json result;
        const cv::Mat photoCut = whole(cv::Rect(left, around.y, right - left, around.height));
        ASSERT_EQ(recognize(encoded(photoCut, ".png"), &result), 0);
        ASSERT_FALSE(result["plates"].empty()) << result.dump();
        EXPECT_EQ(result["plates"][0]["text"], c.text) << result.dump();
    }
}

TEST_F(EngineApi, ResultFollowsTheSchema) {
    KavrixSetting s;
    s.templateCountries = {"br"};
    s.expandedResult = true;
    configure(s);
    nlohmann::json result;
    ASSERT_EQ(recognize(photo("br/AYO9034.jpg"), &result), 0);
    EXPECT_EQ(result["width"], 1280);
    EXPECT_EQ(result["height"], 720);
    ASSERT_EQ(result["plates"].size(), 1u) << result.dump();
    const auto& plate = result["plates"][0];
    // The annotated plate is at (528, 412) and 162 x 52 pixels.
    const auto& box = plate["box"];
    cv::Rect found(box["x"], box["y"], box["width"], box["height"]);
    cv::Rect truth(528, 412, 162, 52);
    EXPECT_GT((found & truth).area(), truth.area() / 2) << box.dump();

    ASSERT_EQ(plate["chars"].size(), 7u);
    for (const auto& ch : plate["chars"]) {
        EXPECT_EQ(ch["char"].get<std::string>().size(), 1u);
        EXPECT_GE(ch["confidence"].get<double>(), 0.0);
        EXPECT_LE(ch["confidence"].get<double>(), 1.0);
    }
    const auto& candidates = plate["candidates"];
    ASSERT_FALSE(candidates.empty());
    EXPECT_LE(candidates.size(), 10u);
    EXPECT_EQ(candidates[0]["text"], plate["text"]);
    EXPECT_EQ(candidates[0]["confidence"], plate["confidence"]);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        EXPECT_LE(candidates[i]["confidence"], candidates[i - 1]["confidence"]);
    }
}

// br/AYO9034: a silver car square on, its plate at (528, 412), 162 x 52;
// cars parked on both sides and a pedestrian at the left edge.
TEST_F(EngineApi, FindsTheVehiclesAndPersonsAroundThePlate) {
    KavrixSetting s;
    s.templateCountries = {"br"};
    configure(s);
    nlohmann::json result;
    ASSERT_EQ(recognize(photo("br/AYO9034.jpg"), &result), 0);
    const auto& vehicles = result["vehicles"];
    const auto& persons = result["persons"];
    ASSERT_GE(vehicles.size(), 3u) << result.dump();
    ASSERT_EQ(persons.size(), 1u) << result.dump();
    auto rect = [](const nlohmann::json& box) {
        return cv::Rect(box["x"], box["y"], box["width"], box["height"]);
    };
    const cv::Rect photoArea(0, 0, 1280, 720);
    double previous = 1;
    for (const auto& v : vehicles) {
        EXPECT_TRUE(v["type"] == "car" || v["type"] == "truck" || v["type"] == "bus" ||
                    v["type"] == "motorcycle" || v["type"] == "bicycle") << v.dump();
        EXPECT_GE(v["confidence"].get<double>(), 0.25);
        EXPECT_LE(v["confidence"].get<double>(), previous) << "best first";
        previous = v["confidence"];
        EXPECT_EQ(rect(v["box"]) & photoArea, rect(v["box"])) << v.dump();
    }
    EXPECT_LT(rect(persons[0]["box"]).x + rect(persons[0]["box"]).width, 200) << "the pedestrian on the left";

    ASSERT_EQ(result["plates"].size(), 1u);
    const auto& plate = result["plates"][0];
    ASSERT_TRUE(plate.contains("vehicle")) << result.dump();
    const cv::Rect car = rect(vehicles[plate["vehicle"].get<std::size_t>()]["box"]);
    const cv::Rect truth(528, 412, 162, 52);
    EXPECT_EQ(car & truth, truth) << "the plate's vehicle holds the plate";
    EXPECT_GT(car.width, 500) << "the car in front, not one parked behind";
}

TEST_F(EngineApi, DetectionThresholdsChooseWhatIsLookedFor) {
    const std::string bytes = photo("br/AYO9034.jpg");
    const struct {
        const char* name;
        float vehicle, person;
        bool vehicles, persons;
    } cases[] = {
        {"defaults", 0.25f, 0.25f, true, true},
        {"vehicles off", 1.01f, 0.25f, false, true},
        {"persons off", 0.25f, 2.f, true, false},
        {"both off", 1.5f, 1.5f, false, false},
    };
    std::string plates;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KavrixSetting s;
        s.templateCountries = {"br"};
        s.detectConfVehicle = c.vehicle;
        s.detectConfPerson = c.person;
        configure(s);
        nlohmann::json result;
        ASSERT_EQ(recognize(bytes, &result), 0);
        EXPECT_EQ(!result["vehicles"].empty(), c.vehicles) << result.dump();
        EXPECT_EQ(!result["persons"].empty(), c.persons) << result.dump();
        ASSERT_EQ(result["plates"].size(), 1u);
        EXPECT_EQ(result["plates"][0].contains("vehicle"), c.vehicles);
        // The plates themselves do not depend on what else is looked for.
        result["plates"][0].erase("vehicle");
        if (plates.empty()) plates = result["plates"].dump();
        EXPECT_EQ(result["plates"].dump(), plates);
    }
    KavrixSetting strict;
    strict.templateCountries = {"br"};
    strict.detectConfVehicle = 0.6f;
    configure(strict);
    nlohmann::json result;
    ASSERT_EQ(recognize(bytes, &result), 0);
    ASSERT_FALSE(result["vehicles"].empty());
    for (const auto& v : result["vehicles"]) EXPECT_GE(v["confidence"].get<double>(), 0.6);
}

TEST_F(EngineApi, ImageWithoutPlateGivesEmptyList) {
    cv::Mat grey(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    nlohmann::json result;
    ASSERT_EQ(recognize(encoded(grey, ".png"), &result), 0);
    EXPECT_EQ(result["width"], 640);
    EXPECT_EQ(result["height"], 480);
    EXPECT_TRUE(result["plates"].is_array() && result["plates"].empty()) << result.dump();
}

TEST_F(EngineApi, SettingsFilterPlates) {
    const std::string bytes = photo("br/AYO9034.jpg");
    struct Case {
        const char* name;
        void (*change)(KavrixSetting&);
        bool plateExpected;
    };
    const Case cases[] = {
        {"defaults with the region", [](KavrixSetting&) {}, true},
        {"plate narrower than minPlateWidth", [](KavrixSetting& s) { s.minPlateWidth = 400; }, false},
        {"plate lower than minPlateHeight", [](KavrixSetting& s) { s.minPlateHeight = 200; }, false},
        {"confidence below detectConfThresh", [](KavrixSetting& s) { s.detectConfThresh = 0.9999f; }, false},
        {"more symbols than maxSymbolsPlate", [](KavrixSetting& s) { s.maxSymbolsPlate = 6; }, false},
        {"fewer symbols than minSymbolsPlate", [](KavrixSetting& s) { s.minSymbolsPlate = 8; }, false},
        {"a region whose layouts it does not fit", [](KavrixSetting& s) { s.templateCountries = {"ru"}; }, false},
        // Without a region nothing tells the O of "AYO" from a zero.
        {"no region: any plausible plate", [](KavrixSetting& s) { s.templateCountries.clear(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KavrixSetting s;
        s.templateCountries = {"br"};
        c.change(s);
        configure(s);
        nlohmann::json result;
        ASSERT_EQ(recognize(bytes, &result), 0);
        EXPECT_EQ(!result["plates"].empty(), c.plateExpected) << result.dump();
    }
}

TEST_F(EngineApi, RefusesSettingsItCannotHonour) {
    KavrixSetting unknownRegion;
    unknownRegion.templateCountries = {"atlantis"};
    EXPECT_FALSE(KavrixSettings(engine_, unknownRegion));
    KavrixSetting inverted;
    inverted.minSymbolsPlate = 9;
    inverted.maxSymbolsPlate = 4;
    EXPECT_FALSE(KavrixSettings(engine_, inverted));
    EXPECT_FALSE(KavrixSettings(nullptr, KavrixSetting{}));
}

// The frame memory's counts are checked only with `mem` on, where they act;
// each refusal says why in one line and keeps the previous settings.
TEST_F(EngineApi, FrameMemoryRefusesCountsThatCannotWork) {
    struct Case {
        bool mem;
        int frames, repeat;
        bool accepted;
        std::string why;  // the error-stream text
    } cases[] = {
        {true, 4, 2, true, ""},
        {true, 64, 1, true, ""},
        {false, 0, 9, true, ""},
        {true, 0, 1, false, "[kavrix] KavrixSettings: memoryNumberFrames 0 must be 1..64\n"},
        {true, 65, 2, false, "[kavrix] KavrixSettings: memoryNumberFrames 65 must be 1..64\n"},
        {true, 4, 0, false,
         "[kavrix] KavrixSettings: memoryNumberRepeat 0 must be 1 or more and at most memoryNumberFrames 4\n"},
        {true, 3, 4, false,
         "[kavrix] KavrixSettings: memoryNumberRepeat 4 must be 1 or more and at most memoryNumberFrames 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mem) + " " + std::to_string(c.frames) + "/" + std::to_string(c.repeat));
        KavrixSetting s;
        s.mem = c.mem;
        s.memoryNumberFrames = c.frames;
        s.memoryNumberRepeat = c.repeat;
        testing::internal::CaptureStderr();
        EXPECT_EQ(KavrixSettings(engine_, s), c.accepted);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.why);
    }
}

// One camera sends the same car four times: the plate, read surely, is
// confirmed on the second frame, and only there; the frames after it are
// repeats. A frame of another size is no frame of this camera: code 20, and
// the memory starts again.
TEST_F(EngineApi, FrameMemoryConfirmsAPlateOnce) {
    KavrixSetting s;
    s.templateCountries = {"br"};
    s.mem = true;
    configure(s);
    const std::string car = photo("br/GWT2180.jpg");
    struct Frame {
        bool confirmed, repeat;
        int frames;
    } expected[] = {{false, false, 1}, {true, false, 2}, {false, true, 3}, {false, true, 4}};
    for (const Frame& f : expected) {
        SCOPED_TRACE("frame with " + std::to_string(f.frames) + " agreeing");
        nlohmann::json result;
        ASSERT_EQ(recognize(car, &result), 0);
        ASSERT_EQ(result["plates"].size(), 1u) << result.dump();
        const auto& plate = result["plates"][0];
        EXPECT_EQ(plate["text"], "GWT2180");
        EXPECT_EQ(plate["frameText"], "GWT2180");
        EXPECT_EQ(plate["confirmed"], f.confirmed);
        EXPECT_EQ(plate["repeat"], f.repeat);
        EXPECT_EQ(plate["frames"], f.frames);
    }
    cv::Mat grey(480, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    EXPECT_EQ(recognize(encoded(grey, ".png")), code(KavrixErrors::KV_MEMINDEXWRONGVALUE));
    char buf[64];
    EXPECT_EQ(kvxGetResultJSON(engine_, buf, sizeof buf), code(KavrixErrors::KV_NOIMAGES));
    nlohmann::json result;
    ASSERT_EQ(recognize(car, &result), 0);
    EXPECT_EQ(result["plates"][0]["frames"], 1) << result.dump();
    EXPECT_EQ(result["plates"][0]["confirmed"], false);
}

// An engine whose general recognizer reads every line at its full width,
// without the trained plate reader.
KavrixObject recognizerOnlyEngine() {
    TempFile config("{\"modelDir\":\"" + modelDir + "\",\"plateReaderModel\":\"\",\"narrowRecognizerModel\":\"\"}");
    int error = 0;
    KavrixObject obj = createEngine(config.path(), &error);
    EXPECT_EQ(error, 0);
    return obj;
}

// The same frame of a car whose reading doubts one character (the O of
// AYO9034, a zero the general recognizer sees and the Brazilian layout turns
// into a letter) is never confirmed, however often it comes: a repeated doubt
// is not a sure reading.
TEST(EngineFrameMemory, DoesNotConfirmARepeatedDoubt) {
    KavrixObject engine = recognizerOnlyEngine();
    ASSERT_NE(engine, nullptr);
    KavrixSetting s;
    s.templateCountries = {"br"};
    s.mem = true;
    s.expandedResult = true;
    ASSERT_TRUE(KavrixSettings(engine, s));
    const std::string car = photo("br/AYO9034.jpg");
    for (int frames = 1; frames <= 4; ++frames) {
        SCOPED_TRACE("frame with " + std::to_string(frames) + " agreeing");
        nlohmann::json result;
        ASSERT_EQ(recognizeWith(engine, car, &result), 0);
        ASSERT_EQ(result["plates"].size(), 1u) << result.dump();
        const auto& plate = result["plates"][0];
        EXPECT_EQ(plate["text"], "AYO9034");
        EXPECT_LT(plate["chars"][2]["confidence"].get<double>(), 0.5) << "the O is no longer doubted: "
                                                                        << plate.dump();
        EXPECT_EQ(plate["frames"], frames);
        EXPECT_EQ(plate["confirmed"], false);
        EXPECT_EQ(plate["repeat"], false);
    }
}

// Without `mem` the result is what it always was, whatever the memory held
// before it was turned off.
TEST_F(EngineApi, FrameMemoryOffLeavesResultsAsTheyWere) {
    const std::string car = photo("br/AYO9034.jpg");
    auto resultText = [&] {
        std::vector<char> buf(kavrixResultBufferSize);
        EXPECT_EQ(kvxAddImage(engine_, car.data(), static_cast<long>(car.size())), 0);
        EXPECT_EQ(kvxinference(engine_), 0);
        EXPECT_EQ(kvxGetResultJSON(engine_, buf.data(), static_cast<int>(buf.size())), 0);
        return std::string(buf.data());
    };
    KavrixSetting off;
    off.templateCountries = {"br"};
    off.expandedResult = true;
    configure(off);
    const std::string before = resultText();
    EXPECT_EQ(before.find("frameText"), std::string::npos) << before;
    KavrixSetting on = off;
    on.mem = true;
    configure(on);
    resultText();
    resultText();
    configure(off);
    EXPECT_EQ(resultText(), before);
    EXPECT_EQ(resultText(), before);
}

TEST_F(EngineApi, RefusedImagesGiveTheirCodes) {
    const std::string jpeg = photo("br/AYO9034.jpg");
    // A PNG header claiming 20000 x 20000 pixels, then its closing chunk.
    const std::string bomb = std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\x4E\x20\0\0\x4E\x20", 24) +
                             std::string("\x08\x02\0\0\0\0\0\0\0\0\0\0\0IEND\xAE\x42\x60\x82", 21);
    struct Case {
        const char* name;
        std::string bytes;
        KavrixErrors expected;
    };
    const Case cases[] = {
        {"not an image", "this is text, not a picture", KavrixErrors::KV_ADDIMGCANNTDECODE},
        {"jpeg cut in half", jpeg.substr(0, jpeg.size() / 2), KavrixErrors::KV_ADDIMGCANNTDECODE},
        {"empty upload", "", KavrixErrors::KV_ADDIMGCANNTDECODE},
        {"400 megapixel header", bomb, KavrixErrors::KV_ADDIMGBUFFERFULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A photo added and not yet read: the refused image replaces it, and
        // leaves nothing to infer (the engine keeps a photo's memory for the
        // next one, never the photo itself).
        ASSERT_EQ(kvxAddImage(engine_, jpeg.data(), static_cast<long>(jpeg.size())), 0);
        EXPECT_EQ(kvxAddImage(engine_, c.bytes.data(), static_cast<long>(c.bytes.size())),
                  code(c.expected));
        EXPECT_EQ(kvxinference(engine_), code(KavrixErrors::KV_NOIMAGES));
    }
}

// With turnNumber off a line is read from its axis-aligned box, not
// straightened: plates photographed square-on read as they do straightened.
TEST_F(EngineApi, ReadsSquareOnPlatesWithoutStraightening) {
    struct Case {
        const char* region;
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"br", "br/AYO9034.jpg", "AYO9034"},
        {"eu", "eu/test_060.jpg", "BA302OZ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        KavrixSetting s;
        s.templateCountries = {c.region};
        s.turnNumber = false;
        configure(s);
        nlohmann::json result;
        ASSERT_EQ(recognize(photo(c.file), &result), 0);
        ASSERT_FALSE(result["plates"].empty()) << result.dump();
        EXPECT_EQ(result["plates"][0]["text"], c.text) << result.dump();
    }
}

// Two-row plates are read by the trained plate reader, which an engine
// configured without it does not load: with bigSymbols the inference ends
// with 22 and leaves no result, and the object reads again without it.
TEST(EngineTwoRows, WithoutThePlateReaderGive22) {
    KavrixObject engine = recognizerOnlyEngine();
    ASSERT_NE(engine, nullptr);
    const std::string bytes = photo("br/AYO9034.jpg");
    KavrixSetting s;
    s.templateCountries = {"br"};
    s.bigSymbols = true;
    ASSERT_TRUE(KavrixSettings(engine, s));
    EXPECT_EQ(recognizeWith(engine, bytes), code(KavrixErrors::KV_BIGMODELNOTLOADED));
    std::vector<char> buf(kavrixResultBufferSize);
    EXPECT_EQ(kvxGetResultJSON(engine, buf.data(), static_cast<int>(buf.size())), code(KavrixErrors::KV_NOIMAGES));
    EXPECT_EQ(kvxinference(engine), code(KavrixErrors::KV_NOIMAGES));
    s.bigSymbols = false;
    ASSERT_TRUE(KavrixSettings(engine, s));
    nlohmann::json result;
    ASSERT_EQ(recognizeWith(engine, bytes, &result), 0);
    ASSERT_FALSE(result["plates"].empty()) << result.dump();
    EXPECT_EQ(result["plates"][0]["text"], "AYO9034");
}

TEST_F(EngineApi, InferenceConsumesTheImage) {
    cv::Mat grey(100, 200, CV_8UC3, cv::Scalar(128, 128, 128));
    ASSERT_EQ(recognize(encoded(grey, ".jpg")), 0);
    EXPECT_EQ(kvxinference(engine_), code(KavrixErrors::KV_NOIMAGES));
}

TEST_F(EngineApi, ResultMustFitTheBufferWithItsTerminator) {
    cv::Mat grey(100, 200, CV_8UC3, cv::Scalar(128, 128, 128));
    ASSERT_EQ(recognize(encoded(grey, ".png")), 0);
    const std::string expected = R"({"width":200,"height":100,"plates":[],"vehicles":[],"persons":[]})";
    const int exact = static_cast<int>(expected.size()) + 1;

    std::vector<char> buf(exact + 8, 'x');
    EXPECT_EQ(kvxGetResultJSON(engine_, buf.data(), exact - 1), code(KavrixErrors::KV_OUTJSONBUFFERSMALL));
    EXPECT_EQ(buf[0], '\0') << "nothing partial may be left";
    EXPECT_EQ(buf[exact - 1], 'x') << "nothing written past the given size";
    EXPECT_EQ(kvxGetResultJSON(engine_, buf.data(), 0), code(KavrixErrors::KV_OUTJSONBUFFERSMALL));
    EXPECT_EQ(kvxGetResultJSON(engine_, nullptr, 100), code(KavrixErrors::KV_OUTJSONBUFFERSMALL));

    ASSERT_EQ(kvxGetResultJSON(engine_, buf.data(), exact), 0);
    EXPECT_EQ(std::string(buf.data()), expected);
    EXPECT_EQ(buf[exact], 'x');
}

TEST(EngineHandle, NullObjectIsRefused) {
    const char byte = 0;
    char buf[16];
    EXPECT_EQ(kvxAddImage(nullptr, &byte, 1), code(KavrixErrors::KV_OBJECTNULL));
    EXPECT_EQ(kvxinference(nullptr), code(KavrixErrors::KV_OBJECTNULL));
    EXPECT_EQ(kvxGetResultJSON(nullptr, buf, sizeof buf), code(KavrixErrors::KV_OBJECTNULL));
}

TEST(EngineConfigFile, UnusableConfigGivesCode5) {
    const std::string models = "\"modelDir\":\"" + modelDir + "\"";
    // Dictionaries that do not match the recognizer's classes: the read
    // would find no plate ever, or (fewer symbols than kept options) run off
    // the end of its tables.
    kvtest::TempDir dicts;
    const std::string threeLines = dicts.write("three.txt", "0\n1\n2\n");
    const std::string empty = dicts.write("empty.txt", "");
    // A download or copy that stopped half way.
    const std::string detector = kvtest::readFile(modelDir + "/nanodet.onnx");
    const std::string cutShort = dicts.write("nanodet-cut.onnx", detector.substr(0, detector.size() / 2));
    auto withDictionary = [&](const std::string& path) {
        return "{" + models + ",\"dictionary\":\"" + path + "\"}";
    };
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"not JSON", "{\"threads\": "},
        {"not an object", "[1, 2]"},
        {"wrong type", "{" + models + ",\"threads\":\"two\"}"},
        {"value out of range", "{" + models + ",\"maxPixels\":0}"},
        {"value far beyond an int", "{" + models + ",\"threads\":1e99}"},
        {"detector size not a multiple of 32", "{" + models + ",\"detectorWidth\":500}"},
        {"second-read threshold above 1", "{" + models + ",\"secondReadBelow\":1.5}"},
        {"negative second-read stretch", "{" + models + ",\"secondReadStretch\":-1}"},
        {"missing model", "{" + models + ",\"recognizerModel\":\"no-such-model.onnx\"}"},
        {"model that is not a network", "{" + models + ",\"detectorModel\":\"ppocr_keys_v1.txt\"}"},
        // Sizes that crash OpenCV's network code are refused before loading.
        {"detector above the tested size", "{" + models + ",\"detectorWidth\":2048,\"detectorHeight\":2048}"},
        {"quick detector above the tested size", "{" + models + ",\"quickDetectorWidth\":4096}"},
        {"fine detector with one side only", "{" + models + ",\"fineDetectorWidth\":1280,\"fineDetectorHeight\":0}"},
        {"fine detector size not a multiple of 32", "{" + models + ",\"fineDetectorWidth\":1000,\"fineDetectorHeight\":736}"},
        {"fine-pass threshold above 1", "{" + models + ",\"fineBelow\":1.5}"},
        // Caught by the warm-up run rather than by every request.
        {"detector given as the recognizer", "{" + models + ",\"recognizerModel\":\"det.onnx\"}"},
        {"general recognizer given as the plate reader", "{" + models + ",\"plateReaderModel\":\"rec.onnx\"}"},
        {"missing plate reader", "{" + models + ",\"plateReaderModel\":\"no-such-model.onnx\"}"},
        // Every reader of a list is loaded and checked, not only the first.
        {"general recognizer second in the plate readers",
         "{" + models + ",\"plateReaderModel\":[\"plate_rec.onnx\",\"rec.onnx\"]}"},
        {"missing second plate reader",
         "{" + models + ",\"plateReaderModel\":[\"plate_rec.onnx\",\"no-such-model.onnx\"]}"},
        {"empty name in the plate readers", "{" + models + ",\"plateReaderModel\":[\"plate_rec.onnx\",\"\"]}"},
        {"plate readers not a list of names", "{" + models + ",\"plateReaderModel\":7}"},
        {"plate reader fallback threshold above 1", "{" + models + ",\"fallbackBelow\":1.5}"},
        {"recognizer width the model does not take", "{" + models + ",\"recognizerWidth\":96}"},
        {"unknown runtime", "{" + models + ",\"runtime\":\"tensorflow\"}"},
        {"runtime named in the wrong case", "{" + models + ",\"runtime\":\"Torch\"}"},
        {"TorchScript file given to OpenCV", "{" + models + ",\"runtime\":\"opencv\",\"detectorModel\":\"det.pt\"}"},
        // Also what a build without the torch plug-in gives for every torch config.
        {"ONNX file given to the torch runtime", "{" + models + ",\"runtime\":\"torch\",\"detectorModel\":\"det.onnx\"}"},
        {"torch recognizer given as the detector", "{" + models + ",\"runtime\":\"torch\",\"detectorModel\":\"rec.pt\"}"},
        {"torch recognizer given as the plate reader",
         "{" + models + ",\"runtime\":\"torch\",\"plateReaderModel\":[\"plate_rec.pt\",\"rec.pt\"]}"},
        {"missing object detector", "{" + models + ",\"objectDetectorModel\":\"no-such-model.onnx\"}"},
        {"object detector that is not a network", "{" + models + ",\"objectDetectorModel\":\"ppocr_keys_v1.txt\"}"},
        {"object detector cut short", "{" + models + ",\"objectDetectorModel\":\"" + cutShort + "\"}"},
        {"text detector given as the object detector", "{" + models + ",\"objectDetectorModel\":\"det.onnx\"}"},
        {"object detector size not a multiple of 32", "{" + models + ",\"objectDetectorWidth\":400}"},
        {"dictionary of three symbols", withDictionary(threeLines)},
        {"empty dictionary", withDictionary(empty)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.text);
        InitOutcome outcome = init(file.path());
        EXPECT_EQ(outcome.error, code(KavrixErrors::KV_CONFIGNOTFOUNDORDAMAGED));
        EXPECT_FALSE(outcome.handle);
    }
    InitOutcome missing = init("/nonexistent/engine.json");
    EXPECT_EQ(missing.error, code(KavrixErrors::KV_CONFIGNOTFOUNDORDAMAGED));
    EXPECT_FALSE(missing.handle);
}

TEST(EngineConfigFile, UsableConfigsLoad) {
    const std::string models = "\"modelDir\":\"" + modelDir + "\"";
    struct Case {
        const char* name;
        std::string path;
    };
    // The quick pass is the same network, so one pass at the top of the
    // range stands for both.
    TempFile largest("{" + models + ",\"detectorWidth\":1920,\"detectorHeight\":1920," +
                     "\"quickDetectorWidth\":0,\"quickDetectorHeight\":0}");
    // Configs may name the plate reader's ONNX files under either runtime.
    TempFile onnxReaders("{" + models + ",\"runtime\":\"torch\",\"plateReaderModel\":[\"plate_rec.onnx\"," +
                         "\"plate_rec_2.onnx\",\"plate_rec_3.onnx\"]}");
    std::vector<Case> cases = {
        {"the documented example", KAVRIX_EXAMPLE_CONFIG},
        // The warm-up runs the detector at this size: the top of the range.
        {"largest detector size", largest.path()},
    };
#ifdef KAVRIX_TORCH_BUILT
    cases.push_back({"plate readers named by their ONNX files, torch runtime", onnxReaders.path()});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InitOutcome outcome = init(c.path);
        EXPECT_EQ(outcome.error, 0);
        EXPECT_TRUE(outcome.handle);
    }
}

// A config that names no model folder takes the models beside it; named by
// a path relative to the working folder (an installed tree's engine config,
// with the server started from the tree's root), the models are still found
// there and not at that path repeated below it.
TEST(EngineConfigFile, RelativeConfigPathFindsTheModelsBesideIt) {
    namespace fs = std::filesystem;
    kvtest::TempDir root;
    fs::create_directory(root.file("models"));
    for (const char* model : {"det.onnx", "rec.onnx", "ppocr_keys_v1.txt", "nanodet_plates.onnx", "plate_rec.onnx",
                              "plate_rec_2.onnx", "plate_rec_3.onnx"}) {
        fs::create_symlink(modelDir + "/" + model, root.file("models/") + model);
    }
    root.write("models/engine.json", "{\"runtime\":\"opencv\",\"quickDetectorWidth\":0,\"quickDetectorHeight\":0}");
    const fs::path before = fs::current_path();
    fs::current_path(root.path());
    const InitOutcome outcome = init("models/engine.json");
    fs::current_path(before);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_TRUE(outcome.handle);
}

// The trained plate reader, the fallback asked only for lines that fit no
// layout, reads validation photos of each region end to end: the engine cuts
// and prepares lines the way the network was trained on them.
TEST(EngineConfigFile, TrainedPlateReaderReadsPhotos) {
    TempFile config("{\"modelDir\":\"" + modelDir + "\",\"plateReaderModel\":\"" KAVRIX_TRAINED_PLATE_READER
                    "\",\"fallbackBelow\":0}");
    int error = 0;
    KavrixObject obj = createEngine(config.path(), &error);
    ASSERT_EQ(error, 0);
    const struct {
        const char* region;
        const char* file;
        const char* text;
    } cases[] = {
        {"br", "br/PJF4224.jpg", "PJF4224"},
        {"eu", "eu/test_081.jpg", "RK641AL"},
        {"us", "us/wts-lg-000075.jpg", "6LKR481"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        KavrixSetting s;
        s.templateCountries = {c.region};
        ASSERT_TRUE(KavrixSettings(obj, s));
        nlohmann::json result;
        ASSERT_EQ(recognizeWith(obj, photo(c.file), &result), 0);
        ASSERT_FALSE(result["plates"].empty()) << result.dump();
        EXPECT_EQ(result["plates"][0]["text"], c.text) << result.dump();
    }
}

// A photo of a two-row plate as on a Brazilian motorcycle, `top` over
// `bottom` in dark letters on a white plate in a dark frame, on a grey wall,
// turned `degrees` anticlockwise.
std::string twoRowPlatePhoto(const std::string& top, const std::string& bottom, double degrees) {
    cv::Mat photo(480, 640, CV_8UC3, cv::Scalar(105, 110, 115));
    const cv::Rect plate(200, 120, 240, 200);
    cv::rectangle(photo, plate, cv::Scalar::all(240), cv::FILLED);
    cv::rectangle(photo, plate, cv::Scalar::all(30), 5);
    const auto row = [&](const std::string& text, int baseline) {
        int ignored = 0;
        const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_DUPLEX, 2.4, 6, &ignored);
        cv::putText(photo, text, {plate.x + (plate.width - size.width) / 2, baseline}, cv::FONT_HERSHEY_DUPLEX,
                    2.4, cv::Scalar::all(25), 6, cv::LINE_AA);
    };
    row(top, plate.y + 85);
    row(bottom, plate.y + 175);
    const cv::Mat turn = cv::getRotationMatrix2D({320.f, 240.f}, degrees, 1.0);
    cv::warpAffine(photo, photo, turn, photo.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return encoded(photo, ".jpg");
}

// With bigSymbols the trained plate reader reads both rows of a two-row
// plate and joins them, top row first; without it neither row alone is a
// plate of the region's layouts. Without a template either row alone is a
// plausible plate, and the joined reading wins over the row it contains.
TEST(EngineConfigFile, TrainedPlateReaderReadsTwoRowPlates) {
    TempFile config("{\"modelDir\":\"" + modelDir + "\",\"plateReaderModel\":\"" KAVRIX_TRAINED_PLATE_READER "\"}");
    int error = 0;
    KavrixObject obj = createEngine(config.path(), &error);
    ASSERT_EQ(error, 0);
    struct Case {
        const char* top;
        const char* bottom;
        double degrees;
        bool bigSymbols;
        bool turnNumber;
        const char* templates;  // "" for none
        const char* text;       // the first plate's, "" for no plate
    };
    const Case cases[] = {
        {"ABC", "1D23", 0, true, true, "br", "ABC1D23"},
        {"PKR", "4J75", 0, true, true, "br", "PKR4J75"},
        {"PKR", "4J75", 0, true, false, "br", "PKR4J75"},
        {"ABC", "1D23", 8, true, true, "br", "ABC1D23"},
        {"ABC", "1D23", 0, false, true, "br", ""},
        {"1952", "PB 17", 0, true, true, "", "1952PB17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.top) + " over " + c.bottom + ", turned " + std::to_string(c.degrees) +
                     (c.bigSymbols ? ", bigSymbols" : "") + (c.turnNumber ? ", turnNumber" : "") + ", templates \"" +
                     c.templates + "\"");
        KavrixSetting s;
        if (*c.templates != '\0') s.templateCountries = {c.templates};
        s.minSymbolsPlate = 4;  // as the shipped server config: a row of four is a plate
        s.bigSymbols = c.bigSymbols;
        s.turnNumber = c.turnNumber;
        ASSERT_TRUE(KavrixSettings(obj, s));
        nlohmann::json result;
        ASSERT_EQ(recognizeWith(obj, twoRowPlatePhoto(c.top, c.bottom, c.degrees), &result), 0);
        if (*c.text == '\0') {
            EXPECT_TRUE(result["plates"].empty()) << result.dump();
            continue;
        }
        ASSERT_FALSE(result["plates"].empty()) << result.dump();
        EXPECT_EQ(result["plates"][0]["text"], c.text) << result.dump();
    }
}

// A plate 52x26 pixels in a 1280x720 photo is too small for the full
// detector pass; the fine pass, at about the photo's own size, finds it.
// Run on the OpenCV runtime, which also builds with sanitizers.
TEST(EngineConfigFile, FinePassFindsAPlateTooSmallForTheFullPass) {
    // The recognizer reads every line and the plate detector's boxes are not
    // read first, so that only the passes differ.
    const std::string models = "\"modelDir\":\"" + modelDir +
                               "\",\"runtime\":\"opencv\",\"plateReaderModel\":\"\",\"plateDetectConf\":2";
    TempFile withoutFine("{" + models + ",\"fineDetectorWidth\":0,\"fineDetectorHeight\":0}");
    TempFile withFine("{" + models + ",\"fineDetectorWidth\":1280,\"fineDetectorHeight\":736}");
    const struct {
        const char* name;
        std::string config;
        const char* firstPlate;  // "" for none
    } cases[] = {
        {"full pass last: no plate", withoutFine.path(), ""},
        {"fine pass: the plate", withFine.path(), "KL3B8K"},
    };
    const std::string bytes = photo("us/cfaa9dd2-a388-4e92-bb3a-ae65c28d8139.jpg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int error = 0;
        KavrixObject obj = createEngine(c.config, &error);
        ASSERT_EQ(error, 0);
        KavrixSetting s;
        s.templateCountries = {"us"};
        ASSERT_TRUE(KavrixSettings(obj, s));
        nlohmann::json result;
        ASSERT_EQ(recognizeWith(obj, bytes, &result), 0);
        EXPECT_EQ(result["plates"].empty() ? "" : result["plates"][0]["text"].get<std::string>(), c.firstPlate)
            << result.dump();
    }
}

// The torch runtime runs conversions of the same networks: every photo gets
// the plates, boxes and (to float rounding) confidences the OpenCV runtime
// gives, at the quick and the full detector pass and with the second read.
TEST(EngineConfigFile, TorchRuntimeReadsAsOpenCvDoes) {
#ifndef KAVRIX_TORCH_BUILT
    GTEST_SKIP() << "built without the torch runtime plug-in";
#endif
    TempFile config("{\"modelDir\":\"" + modelDir + "\",\"runtime\":\"torch\"}");
    int error = 0;
    KavrixObject torch = createEngine(config.path(), &error);
    ASSERT_EQ(error, 0);
    TempFile opencvConfig("{\"modelDir\":\"" + modelDir + "\",\"runtime\":\"opencv\"}");
    KavrixObject opencv = createEngine(opencvConfig.path(), &error);
    ASSERT_EQ(error, 0);
    const struct {
        const char* region;
        const char* file;
    } cases[] = {
        {"br", "br/PJF4224.jpg"},
        {"eu", "eu/test_081.jpg"},
        // US photos mostly need the full pass.
        {"us", "us/wts-lg-000075.jpg"},
        {"us", "us/0b86cecf-67d1-4fc0-87c9-b36b0ee228bb.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        KavrixSetting s;
        s.templateCountries = {c.region};
        s.expandedResult = true;
        ASSERT_TRUE(KavrixSettings(torch, s));
        ASSERT_TRUE(KavrixSettings(opencv, s));
        nlohmann::json fromTorch, fromOpenCv;
        ASSERT_EQ(recognizeWith(torch, photo(c.file), &fromTorch), 0);
        ASSERT_EQ(recognizeWith(opencv, photo(c.file), &fromOpenCv), 0);
        ASSERT_FALSE(fromOpenCv["plates"].empty()) << fromOpenCv.dump();
        ASSERT_EQ(fromTorch["plates"].size(), fromOpenCv["plates"].size()) << fromTorch.dump();
        for (size_t i = 0; i < fromOpenCv["plates"].size(); ++i) {
            const nlohmann::json& t = fromTorch["plates"][i];
            const nlohmann::json& o = fromOpenCv["plates"][i];
            EXPECT_EQ(t["text"], o["text"]);
            EXPECT_EQ(t["box"], o["box"]);
            EXPECT_NEAR(t["confidence"].get<double>(), o["confidence"].get<double>(), 2e-4);
            EXPECT_EQ(t["candidates"].size(), o["candidates"].size());
        }
    }
}

// A server with several engine objects runs them on several threads at once.
// The torch runtime's buffers and thread settings are shared by the process:
// two engines reading at the same time must each read as one reading alone.
TEST(EngineConfigFile, TorchEnginesReadAtTheSameTime) {
#ifndef KAVRIX_TORCH_BUILT
    GTEST_SKIP() << "built without the torch runtime plug-in";
#endif
    TempFile config("{\"modelDir\":\"" + modelDir + "\",\"runtime\":\"torch\"}");
    const std::vector<std::string> files = {"br/PJF4224.jpg", "eu/test_081.jpg", "us/wts-lg-000075.jpg",
                                            "us/0b86cecf-67d1-4fc0-87c9-b36b0ee228bb.jpg"};
    std::vector<std::string> alone;
    KavrixObject engines[2];
    for (KavrixObject& e : engines) {
        int error = 0;
        e = createEngine(config.path(), &error);
        ASSERT_EQ(error, 0);
    }
    for (const std::string& f : files) {
        nlohmann::json result;
        ASSERT_EQ(recognizeWith(engines[0], photo(f), &result), 0);
        alone.push_back(result.dump());
    }
    // Each thread reads every photo three times, the two starting at
    // different photos so that the full and the quick pass overlap.
    std::vector<std::string> read[2];
    auto readAll = [&](int which) {
        for (size_t i = 0; i < 3 * files.size(); ++i) {
            nlohmann::json result;
            const std::string& f = files[(i + which) % files.size()];
            read[which].push_back(recognizeWith(engines[which], photo(f), &result) == 0 ? result.dump() : "failed");
        }
    };
    std::thread first(readAll, 0), second(readAll, 1);
    first.join();
    second.join();
    for (int which = 0; which < 2; ++which) {
        for (size_t i = 0; i < read[which].size(); ++i) {
            const size_t photoIndex = (i + which) % files.size();
            EXPECT_EQ(read[which][i], alone[photoIndex]) << "engine " << which << ", " << files[photoIndex];
        }
    }
}

// The torch plug-in as a site's install may hold it beside the engine. With
// no plug-in (a site without libtorch) the defaults run on OpenCV without a
// word; a plug-in that is there but does not load is a broken install,
// which is said once, or the engine would just run at twice the CPU. Each
// case loads its own copy of the engine library from a folder of its own.
TEST(EngineRuntime, APluginThatDoesNotLoadIsReported) {
    struct {
        const char* name;
        const char* plugin;  // the plug-in file's content; null: no file
        bool reported;
    } const cases[] = {
        {"no plug-in", nullptr, false},
        {"a plug-in that is not a library", "not a shared library", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvtest::TempDir install;
        const std::string engine = install.write("libkavrix.so.7", kvtest::readFile(KAVRIX_ENGINE_LIBRARY));
        if (c.plugin) install.write("libkavrix_torch.so", c.plugin);
        // Never closed: an engine library stays loaded, as libtorch must.
        void* library = dlopen(engine.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto init = reinterpret_cast<KavrixObject (*)(char*, int*)>(dlsym(library, "KavrixInit"));
        ASSERT_NE(init, nullptr);
        testing::internal::CaptureStderr();
        char noConfig[] = "";
        int error = 0;
        init(noConfig, &error);  // fails for want of models beside the copy, after choosing the runtime
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("the torch runtime cannot be loaded") != std::string::npos, c.reported) << said;
    }
}

TEST(EngineConfigFile, PixelLimitIsConfigurable) {
    TempFile file("{\"modelDir\":\"" + modelDir + "\",\"maxPixels\":10000,\"threads\":1}");
    int error = 0;
    KavrixObject obj = createEngine(file.path(), &error);
    ASSERT_EQ(error, 0);
    ASSERT_NE(obj, nullptr);
    cv::Mat small(100, 100, CV_8UC3, cv::Scalar::all(90)), large(100, 101, CV_8UC3, cv::Scalar::all(90));
    std::string ok = encoded(small, ".jpg"), over = encoded(large, ".jpg");
    EXPECT_EQ(kvxAddImage(obj, ok.data(), static_cast<long>(ok.size())), 0);
    EXPECT_EQ(kvxAddImage(obj, over.data(), static_cast<long>(over.size())),
              code(KavrixErrors::KV_ADDIMGBUFFERFULL));
}

}  // namespace
