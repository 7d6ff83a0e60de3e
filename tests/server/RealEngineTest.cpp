// The server with the real engine beside it, on labelled photos: the reply a
// camera integrator sees.
#include <gtest/gtest.h>

#include "ServerHarness.h"

namespace {

using nlohmann::json;

// One server reads both photos and then gets the bad upload, so the refusal is checked on a server
// that has already done real work.
TEST(RealEngine, ReadsPlatesAndRefusesNonImages) {
    json cfg = kvtest::minimalConfig(0);
    cfg["plateTemplates"] = {"br"};
    // Both labels have seven characters, so they fall inside the 4 to 10 range set here.
    cfg["minSymbolsPlate"] = 4;
    cfg["maxSymbolsPlate"] = 10;
    kvtest::RunningServer server(cfg, kvtest::Engine::Real);
    ASSERT_TRUE(server.ready()) << server.process().out() << server.process().err();
    auto cli = server.client();

    struct Case {
        const char* photo;
        const char* plate;
    } cases[] = {{"br/AYO9034.jpg", "AYO9034"}, {"br/AZJ6991.jpg", "AZJ6991"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.photo);
        auto res = kvtest::postImage(cli, kvtest::readFile(kvtest::plateDataDir() + "/" + c.photo));
        ASSERT_TRUE(res);
        json reply = json::parse(res->body);
        EXPECT_EQ(reply["status"], 0);
        EXPECT_GT(reply["timePeriod"].get<int>(), 0);
        // Indexing plates[0] needs a filled array, so stop here if no plate was read. A reply with
        // no result key stops here too: the lookup then yields null, which counts as empty.
        ASSERT_FALSE(reply["result"]["plates"].empty()) << res->body;
        EXPECT_EQ(reply["result"]["plates"][0]["text"], c.plate) << res->body;
    }

    auto notImage = kvtest::postImage(cli, "this is not an image");
    ASSERT_TRUE(notImage);
    json reply = json::parse(notImage->body);
    EXPECT_EQ(reply["status"], 11);
    // contains() looks for the key without creating it, as operator[] would on this non-const
    // object.
    EXPECT_FALSE(reply.contains("result"));

    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
