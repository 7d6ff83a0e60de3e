// The page of misses: which photos it lists and as what, that it stays a
// self-contained page whatever the engine read, that its pictures show the
// vehicles and persons the engine saw, and that a browser shows the pictures
// cut from the photo.
#include <gtest/gtest.h>

#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ChildProcess.h"
#include "MissPictures.h"
#include "MissesPage.h"

namespace kavrix_bench {
namespace {

using nlohmann::json;

const Box plateBox{260, 200, 120, 40};
const json onPlate = {{"x", 250}, {"y", 190}, {"width", 140}, {"height", 60}};
const json elsewhere = {{"x", 20}, {"y", 20}, {"width", 100}, {"height", 30}};
const json onCar = {{"x", 150}, {"y", 120}, {"width", 340}, {"height", 220}};

json reading(const std::string& text, const json& box, const json& candidates = json::array()) {
    return {{"text", text}, {"confidence", 0.75}, {"box", box}, {"candidates", candidates}};
}

json record(const std::string& file, json fields) {
    fields["file"] = "us/" + file;
    fields["truth"] = "ABC123";
    return fields;
}

struct Case {
    const char* file;
    json record;
    MissKind kind;
};

// One record of every kind; "hit.png" is read right and stays off the page.
std::vector<Case> cases() {
    const json scored = {{"code", 0}, {"noplate", false}, {"located", true}, {"top1", false}, {"top10", false}};
    auto with = [&scored](json extra) {
        json r = scored;
        r.update(extra);
        return r;
    };
    return {
        {"crash.png", {{"crash", "the engine process died"}}, MissKind::kCrash},
        {"error.png", {{"code", 11}}, MissKind::kError},
        {"hit.png", with({{"top1", true}, {"top10", true}, {"readings", {reading("ABC123", onPlate)}}}), MissKind::kHit},
        {"none.png", with({{"noplate", true}, {"located", false}, {"readings", json::array()}}), MissKind::kNoPlate},
        {"away.png", with({{"located", false}, {"readings", {reading("EXIT9", elsewhere)}}}), MissKind::kNotLocated},
        {"stamp.png", with({{"top10", true}, {"readings", {reading("0751013", elsewhere), reading("ABC123", onPlate)}}}),
         MissKind::kOtherFirst},
        {"close.png",
         with({{"top10", true},
               {"readings", {reading("A8C123", onPlate, {{{"text", "A8C123"}}, {{"text", "ABC123"}}})}},
               {"vehicles", {{{"type", "car"}, {"confidence", 0.91}, {"box", onCar}}}}}),
         MissKind::kInCandidates},
        // The engine's text goes into the page, so markup in it must stay text.
        {"markup.png",
         with({{"readings", {reading("<script>x</script>", onPlate, {{{"text", "<script>x</script>"}}})}}}),
         MissKind::kMisread},
    };
}

// A grey 640x360 photo with the plate as a solid red block, which a browser's
// rendering of the enlarged plate area must show.
std::string writePhoto(const kvtest::TempDir& dir, const std::string& name) {
    cv::Mat photo(360, 640, CV_8UC3, cv::Scalar(128, 128, 128));
    cv::rectangle(photo, cv::Rect(plateBox.x, plateBox.y, plateBox.width, plateBox.height), cv::Scalar(0, 0, 255),
                  cv::FILLED);
    const std::string path = dir.file(name);
    cv::imwrite(path, photo);
    return path;
}

struct Fixture {
    kvtest::TempDir dir;
    std::vector<LabelledImage> images;
    std::vector<json> records;
    std::string page = dir.file("misses.html");
    Fixture() {
        const std::string photo = writePhoto(dir, "photo.png");
        for (const Case& c : cases()) {
            // Every record points to a copy of the photo but one, whose file is
            // not an image at all.
            const std::string path = std::string(c.file) == "none.png" ? dir.write(c.file, "not an image")
                                                                        : dir.file(c.file);
            if (path != dir.file("none.png")) std::filesystem::copy_file(photo, path);
            images.push_back({"us", path, plateBox, "ABC123", ""});
            records.push_back(record(c.file, c.record));
        }
    }
};

TEST(MissesPage, KindOfEachMiss) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(missKind(record(c.file, c.record), plateBox), c.kind);
    }
}

TEST(MissesPage, ListsEveryMissAndNothingElse) {
    Fixture f;
    std::string why;
    ASSERT_TRUE(writeMissesPage(f.page, f.images, f.records, "run <1>", why)) << why;
    const std::string page = kvtest::readFile(f.page);
    EXPECT_NE(page.find("<h1>Misses: 7 of 8 photos</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p>run &lt;1&gt;</p>"), std::string::npos);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.file);
        const bool listed = page.find("<section id=\"us/" + std::string(c.file) + "\">") != std::string::npos;
        EXPECT_EQ(listed, c.kind != MissKind::kHit);
    }
    EXPECT_NE(page.find("error 11"), std::string::npos);
    EXPECT_NE(page.find("The photo could not be decoded for pictures."), std::string::npos);
    // Self-contained and inert: nothing to fetch, nothing to run.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("<mark>&lt;</mark>"), std::string::npos);
    for (const char* remote : {"http:", "https:", "src=\"/", "src=\"file"}) {
        EXPECT_EQ(page.find(remote), std::string::npos) << remote;
    }
}

TEST(MissesPage, UnwritablePageIsReported) {
    Fixture f;
    std::string why;
    const std::string page = f.dir.file("photo.png/misses.html");
    EXPECT_FALSE(writeMissesPage(page, f.images, f.records, "", why));
    EXPECT_EQ(why, "cannot write " + page);
}

TEST(MissesPage, Base64Table) {
    // RFC 4648's test vectors.
    const std::pair<std::string, std::string> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                          {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                          {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, coded] : cases) EXPECT_EQ(base64({plain.begin(), plain.end()}), coded) << plain;
}

// A picture of the page, decoded from its data URI; empty when it is none.
cv::Mat pictureOf(const std::string& uri) {
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string prefix = "data:image/jpeg;base64,";
    if (uri.rfind(prefix, 0) != 0) return {};
    std::vector<uchar> bytes;
    unsigned value = 0;
    int bits = 0;
    for (char c : uri.substr(prefix.size())) {
        const size_t digit = digits.find(c);
        if (digit == std::string::npos) break;
        value = value << 6 | static_cast<unsigned>(digit);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uchar>(value >> bits));
        }
    }
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

const cv::Scalar blueLow(200, 110, 0), blueHigh(255, 210, 90);
const cv::Scalar magentaLow(200, 0, 200), magentaHigh(255, 90, 255);
const cv::Scalar redLow(0, 0, 160), redHigh(110, 110, 255);

// How many pixels of `picture` (within `area`, if given) fall in a colour
// range; JPEG blurs the thin lines, so colours are counted, not probed.
int pixelsIn(const cv::Mat& picture, const cv::Scalar& low, const cv::Scalar& high, cv::Rect area = {}) {
    cv::Mat hits;
    cv::inRange(area.area() > 0 ? picture(area & cv::Rect({0, 0}, picture.size())) : picture, low, high, hits);
    return cv::countNonZero(hits);
}

// The overview shows the vehicles in blue and the persons in magenta, as
// KavrixRead's --annotate draws them, and whatever the lists hold, the
// engine's first plate is still drawn in red.
TEST(MissesPage, VehiclesAndPersonsOnTheOverviewTable) {
    kvtest::TempDir dir;
    const LabelledImage photo{"us", writePhoto(dir, "photo.png"), plateBox, "ABC123", ""};
    // Read away from the photo's red plate, so the red counted is the box.
    const nlohmann::ordered_json plates = {reading("EXIT9", elsewhere)};
    const cv::Rect firstPlateOnOverview(5, 5, 70, 30);  // `elsewhere` at the overview's scale, 360/640
    const json far = {{"x", 1e300}, {"y", 1e300}, {"width", 1e300}, {"height", 1e300}};
    struct Case {
        const char* name;
        json sightings;
        bool vehicles, persons;
    } cases[] = {
        {"vehicles and persons",
         {{"vehicles", {{{"type", "car"}, {"confidence", 0.91}, {"box", {{"x", 150}, {"y", 120}, {"width", 340},
                                                                       {"height", 220}}}}}},
          {"persons", {{{"confidence", 0.55}, {"box", {{"x", 520}, {"y", 60}, {"width", 60}, {"height", 250}}}}}}},
         true, true},
        {"lists absent, as from an older engine", json::object(), false, false},
        {"lists malformed",
         {{"vehicles", {"car", {{"type", "car"}}, {{"type", "bus"}, {"box", far}}}}, {"persons", "none"}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat overview = pictureOf(missPictures(photo, plates, c.sightings).overview);
        ASSERT_EQ(overview.cols, 360);
        // A label alone fills a few hundred pixels.
        EXPECT_EQ(pixelsIn(overview, blueLow, blueHigh) > 100, c.vehicles) << pixelsIn(overview, blueLow, blueHigh);
        EXPECT_EQ(pixelsIn(overview, magentaLow, magentaHigh) > 100, c.persons)
            << pixelsIn(overview, magentaLow, magentaHigh);
        EXPECT_GT(pixelsIn(overview, redLow, redHigh, firstPlateOnOverview), 40)
            << pixelsIn(overview, redLow, redHigh, firstPlateOnOverview);
    }
}

// The page takes the vehicles from each photo's record: the photo of the
// section whose record has a car shows it, the others do not.
TEST(MissesPage, PhotoShowsTheRecordsVehicles) {
    Fixture f;
    std::string why;
    ASSERT_TRUE(writeMissesPage(f.page, f.images, f.records, "", why)) << why;
    const std::string page = kvtest::readFile(f.page);
    for (const auto& [file, withCar] : {std::pair{"close.png", true}, {"away.png", false}}) {
        SCOPED_TRACE(file);
        const size_t section = page.find("<section id=\"us/" + std::string(file) + "\">");
        ASSERT_NE(section, std::string::npos);
        const size_t src = page.find("src=\"", section) + 5;
        const cv::Mat photo = pictureOf(page.substr(src, page.find('"', src) - src));
        ASSERT_FALSE(photo.empty());
        EXPECT_EQ(pixelsIn(photo, blueLow, blueHigh) > 100, withCar) << pixelsIn(photo, blueLow, blueHigh);
    }
}

// Rendered by headless Chromium: the enlarged plate area shows the photo's
// red plate, so the embedded pictures decode in a browser.
TEST(MissesPage, ChromiumShowsThePictures) {
    const std::string chromium = "/usr/bin/chromium";
    if (!std::filesystem::exists(chromium)) GTEST_SKIP() << "no " << chromium << " (scripts/deps.sh installs it)";
    Fixture f;
    std::string why;
    ASSERT_TRUE(writeMissesPage(f.page, f.images, f.records, "", why)) << why;
    const std::string shot = f.dir.file("shot.png");
    // The flags keep a headless browser off the network and out of the
    // user's profile; --no-sandbox because tests may run as root.
    kvtest::Ended e = kvtest::runToEnd(
        {chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync", "--hide-scrollbars",
         "--user-data-dir=" + f.dir.file("profile"), "--window-size=1200,3600", "--screenshot=" + shot,
         "file://" + f.page});
    ASSERT_TRUE(e.ended);
    ASSERT_EQ(e.status, 0) << e.err;
    const cv::Mat picture = cv::imread(shot, cv::IMREAD_COLOR);
    ASSERT_EQ(picture.size(), cv::Size(1200, 3600));
    cv::Mat red;
    cv::inRange(picture, cv::Scalar(0, 0, 200), cv::Scalar(70, 70, 255), red);
    // Six sections show the 140-pixel-high plate area with the 120x40 plate
    // enlarged about 1.2 times; a quarter of that is plenty.
    EXPECT_GT(cv::countNonZero(red), 6 * 140 * 50 / 4);
}

}  // namespace
}  // namespace kavrix_bench
