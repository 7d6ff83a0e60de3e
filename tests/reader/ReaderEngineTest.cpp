// KavrixRead with the real engine beside it, on a labelled photo: what an
// integrator sees the first time they try it.
#include <gtest/gtest.h>

#include "ServerHarness.h"

namespace {

TEST(ReaderRealEngine, ReadsAPhoto) {
    const std::string photo = kvtest::plateDataDir() + "/br/AYO9034.jpg";
    kvtest::ChildProcess p({kvtest::binPath("KavrixRead"), "--template", "br", photo},
                           kvtest::engineEnvironment(kvtest::Engine::Real));
    int status = -1;
    ASSERT_TRUE(p.waitExit(120000, &status));
    EXPECT_EQ(status, 0) << p.err();
    // The best plate comes first: "<file>: AYO9034 <confidence> [x,y,w,h]".
    EXPECT_EQ(p.out().rfind(photo + ": AYO9034 ", 0), 0u) << p.out();
}

}  // namespace
