// The page of misses: which photos it lists and as what, that it stays a
// self-contained page whatever the engine read, and that a browser shows the
// pictures cut from the photo.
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
               {"readings", {reading("A8C123", onPlate, {{{"text", "A8C123"}}, {{"text", "ABC123"}}})}}}),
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
