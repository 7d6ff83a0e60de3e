// The result written into the caller's buffer: a result too long for it keeps
// the best plates and drops detail in a fixed order instead of failing.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Kavrix.h"
#include "ResultJson.h"

namespace kavrix {
namespace {

using nlohmann::json;

// A photo of a car park: `count` plates, best first, each with its
// per-character entries and ten candidates.
ImageResult manyPlates(int count) {
    ImageResult r;
    r.width = 4000;
    r.height = 3000;
    for (int i = 0; i < count; ++i) {
        PlateReading p;
        p.text = "AB" + std::to_string(1000 + i) + "CD";
        p.confidence = 0.99f - 0.01f * i;
        p.x = 100 * i;
        p.y = 50;
        p.width = 90;
        p.height = 30;
        p.templateName = "eu";
        for (char c : p.text) p.chars.push_back({std::string(1, c), 0.9f});
        for (int k = 0; k < 10; ++k) p.candidates.push_back({p.text + std::to_string(k), 0.5f});
        r.plates.push_back(p);
    }
    return r;
}

bool has(const json& plate, const char* key) { return plate.contains(key) && !plate[key].empty(); }

TEST(ResultJson, FitsAnyBufferByDroppingDetailThenPlatesInOrder) {
    const ImageResult full = manyPlates(29);
    const std::string whole = resultJson(full, true);
    const std::size_t emptyList = resultJson(ImageResult{4000, 3000, {}, {}, {}}, true, true).size();
    ASSERT_GT(whole.size(), std::size_t(kavrixResultBufferSize)) << "the fixture must overflow the server's buffer";

    // Every few hundred bytes from above the whole result down to nothing,
    // and the edges where nothing but an empty list fits.
    std::vector<std::size_t> limits = {emptyList, emptyList - 1, 0};
    for (std::size_t limit = whole.size() + 10; limit > emptyList; limit -= std::min<std::size_t>(limit, 307)) {
        limits.push_back(limit);
    }
    for (std::size_t limit : limits) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        const std::string text = fittedResultJson(full, true, limit);
        if (limit < emptyList) {
            EXPECT_EQ(text, "") << "nothing fits";
            continue;
        }
        ASSERT_LE(text.size(), limit);
        const json j = json::parse(text);
        EXPECT_EQ(j.value("truncated", false), limit < whole.size());
        const json& plates = j["plates"];
        ASSERT_LE(plates.size(), full.plates.size());
        bool dropped = plates.size() < full.plates.size(), someWithoutChars = false;
        for (std::size_t i = 0; i < plates.size(); ++i) {
            // The plates kept are the best ones, in rank order.
            EXPECT_EQ(plates[i]["text"], full.plates[i].text);
            someWithoutChars |= !has(plates[i], "chars");
        }
        for (std::size_t i = 0; i < plates.size(); ++i) {
            // Plates go only after every detail has gone; characters only
            // after every candidate list; the best plate keeps its detail
            // longest.
            const bool chars = has(plates[i], "chars"), candidates = has(plates[i], "candidates");
            EXPECT_FALSE(dropped && (chars || candidates));
            EXPECT_FALSE(someWithoutChars && candidates);
            EXPECT_TRUE(i == 0 || !candidates || has(plates[i - 1], "candidates"));
            EXPECT_TRUE(i == 0 || !chars || has(plates[i - 1], "chars"));
        }
    }
}

TEST(ResultJson, TheServersBufferKeepsPlatesOfACrowdedPhoto) {
    const std::size_t room = kavrixResultBufferSize - 1;  // the NUL takes one byte
    const std::string text = fittedResultJson(manyPlates(29), true, room);
    const json j = json::parse(text);
    EXPECT_TRUE(j["truncated"].get<bool>());
    EXPECT_EQ(j["plates"].size(), 29u) << "detail goes before any plate";
    EXPECT_EQ(fittedResultJson(manyPlates(3), false, room), resultJson(manyPlates(3), false))
        << "a result that fits is written whole, unmarked";
}

// A street scene: 29 plates, each on its own vehicle, among 64 vehicles and
// 64 persons. The persons go first, then the vehicles from the least sure
// up, and a plate whose vehicle went loses its index rather than pointing
// at another vehicle.
TEST(ResultJson, PlatesOutrankTheVehiclesAndPersonsAroundThem) {
    ImageResult street = manyPlates(29);
    for (int i = 0; i < 64; ++i) {
        street.vehicles.push_back({"car", 0.9f - 0.01f * i, 10 * i, 20, 300, 200});
        street.persons.push_back({"person", 0.8f - 0.01f * i, 10 * i, 400, 50, 150});
    }
    for (int i = 0; i < 29; ++i) street.plates[i].vehicle = 63 - i;
    EXPECT_NE(resultJson(street, false).find(R"("template":"eu","vehicle":63})"), std::string::npos)
        << resultJson(street, false).substr(0, 300);

    // The server's buffer, one that keeps a few persons, and one that keeps
    // too few vehicles for every plate's.
    ImageResult noPersons = street;
    noPersons.persons.clear();
    const std::size_t somePersons = resultJson(noPersons, false, true).size() + 200;
    for (std::size_t room : {std::size_t(kavrixResultBufferSize - 1), somePersons, std::size_t(5000)}) {
        SCOPED_TRACE("room " + std::to_string(room));
        const json j = json::parse(fittedResultJson(street, false, room));
        ASSERT_EQ(j["plates"].size(), 29u);
        const json &vehicles = j["vehicles"], &persons = j["persons"];
        EXPECT_TRUE(persons.empty() || vehicles.size() == 64u) << "persons go before vehicles";
        for (std::size_t i = 0; i < vehicles.size(); ++i) {
            EXPECT_EQ(vehicles[i]["box"]["x"], street.vehicles[i].x) << "the surest vehicles stay, in order";
        }
        for (const json& p : j["plates"]) {
            if (p.contains("vehicle")) {
                EXPECT_LT(p["vehicle"].get<std::size_t>(), vehicles.size());
            }
        }
        if (room == somePersons) {
            EXPECT_EQ(vehicles.size(), 64u);
            EXPECT_FALSE(persons.empty());
        }
        if (room == 5000) {
            EXPECT_LT(vehicles.size(), 35u);
        }
    }
}

// With the frame memory each plate carries its four fields after "template",
// and a crowded photo still fits the server's buffer, memory fields and all.
TEST(ResultJson, RememberedPlatesCarryTheirMarksAndStillFit) {
    ImageResult one = manyPlates(1);
    PlateReading& p = one.plates[0];
    p.chars.clear();
    p.candidates.clear();
    p.remembered = true;
    p.confirmed = true;
    p.frames = 2;
    p.frameText = "AB1O00CD";
    EXPECT_EQ(resultJson(one, false),
              R"({"width":4000,"height":3000,"plates":[{"text":"AB1000CD","confidence":0.99,)"
              R"("box":{"x":0,"y":50,"width":90,"height":30},"template":"eu",)"
              R"("confirmed":true,"repeat":false,"frames":2,"frameText":"AB1O00CD"}],"vehicles":[],"persons":[]})");

    ImageResult crowd = manyPlates(80);
    for (PlateReading& q : crowd.plates) {
        q.remembered = true;
        q.repeat = true;
        q.frames = 4;
        q.frameText = q.text;
    }
    const std::size_t room = kavrixResultBufferSize - 1;
    const std::string text = fittedResultJson(crowd, true, room);
    ASSERT_LE(text.size(), room);
    const json j = json::parse(text);
    EXPECT_TRUE(j["truncated"].get<bool>());
    ASSERT_FALSE(j["plates"].empty());
    EXPECT_EQ(j["plates"][0]["repeat"], true) << "the marks are never dropped to fit";
}

}  // namespace
}  // namespace kavrix
