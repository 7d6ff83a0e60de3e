// The benchmark's figures are only those of a server if it gives the engine
// the same settings the server would from the same config file.
#include <gtest/gtest.h>

#include "ChildProcess.h"
#include "ServerSettings.h"

namespace kavrix_bench {
namespace {

TEST(ServerSettingsTest, ShippedServerConfigGivesItsEngineSettings) {
    KavrixSetting s;
    std::string why;
    ASSERT_TRUE(readServerSettings(KAVRIX_SOURCE_DIR "/config/KavrixServer.json", s, why)) << why;
    EXPECT_FLOAT_EQ(s.detectConfThresh, 0.25f);
    EXPECT_EQ(s.minPlateWidth, 60);
    EXPECT_EQ(s.minPlateHeight, 12);
    EXPECT_EQ(s.minSymbolsPlate, 4);
    EXPECT_EQ(s.maxSymbolsPlate, 10);
    EXPECT_TRUE(s.templateCountries.empty());  // chosen per region, never from the file
}

TEST(ServerSettingsTest, MissingKeysKeepTheirValuesAndBadFilesAreRefused) {
    kvtest::TempDir dir;
    KavrixSetting s;
    std::string why;
    ASSERT_TRUE(readServerSettings(dir.write("partial.json", R"({"minSymbolsPlate": 5, "port": 1})"),
                                   s, why)) << why;
    EXPECT_EQ(s.minSymbolsPlate, 5);
    EXPECT_EQ(s.maxSymbolsPlate, KavrixSetting{}.maxSymbolsPlate);
    EXPECT_EQ(s.minPlateWidth, KavrixSetting{}.minPlateWidth);

    const struct {
        const char* name;
        const char* text;  // nullptr: no such file
    } bad[] = {
        {"missing", nullptr},
        {"not json", "{\"minPlateWidth\": "},
        {"not an object", "[4, 10]"},
        {"wrong type", R"({"minSymbolsPlate": 3, "maxSymbolsPlate": "many"})"},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.name);
        KavrixSetting before;
        before.minSymbolsPlate = 7;
        KavrixSetting t = before;
        const std::string path = c.text ? dir.write(std::string(c.name) + ".json", c.text)
                                        : dir.file("none.json");
        why.clear();
        EXPECT_FALSE(readServerSettings(path, t, why));
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(t.minSymbolsPlate, 7);  // nothing half applied
    }
}

}  // namespace
}  // namespace kavrix_bench
