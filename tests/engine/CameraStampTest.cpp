// Which line readings count as a camera's date or time stamp. A plate taken
// for a stamp is lost, so the table holds plates with separators too.
#include <gtest/gtest.h>

#include "CameraStamp.h"

namespace kavrix {
namespace {

std::vector<CharSlot> reading(const std::string& text) {
    std::vector<CharSlot> slots;
    for (char c : text) slots.push_back({{{std::string(1, c), 0.9f}, {"8", 0.05f}}});
    return slots;
}

TEST(CameraStamp, ReadingsTable) {
    const std::pair<const char*, bool> cases[] = {
        // Stamps, whole or cut by the detector.
        {"08:42:14", true},
        {"2014-06-17 08:42:14", true},
        {"2014-25:03", true},
        {"2014-06-17", true},
        {"014-05-1", true},
        {"17.06.2014", true},
        {"06/17/14", true},
        // Plates, with and without separators.
        {"KVX1234", false},
        {"ABC-1234", false},
        {"12-345-67", false},
        {"B-AB-1234", false},
        {"W-053011", false},
        {"1234", false},
        {"2014", false},
        {"", false},
        {"1:", false},
        {"9:72", false},
        // A registration sticker between the groups of a Czech plate reads as a colon.
        {"3B9:7236", false},
        {"3B9 72:36", false},
        {"--", false},
    };
    for (const auto& [text, stamp] : cases) EXPECT_EQ(isCameraStamp(reading(text)), stamp) << text;
}

TEST(CameraStamp, OtherScriptsAreNotStamps) {
    std::vector<CharSlot> slots = reading("2014-06-");
    slots.push_back({{{"\xE7\x94\xB5", 0.9f}}});  // a CJK character where a digit should be
    EXPECT_FALSE(isCameraStamp(slots));
}

}  // namespace
}  // namespace kavrix
