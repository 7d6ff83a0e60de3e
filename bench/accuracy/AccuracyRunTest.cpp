// kavrix_accuracy run as a user runs it, on a data folder whose one region has
// no photos: options, data folder and records file are all exercised, and no
// engine is ever created, so no models are needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ServerHarness.h"

namespace {

namespace fs = std::filesystem;

class AccuracyRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.file("plates/us"));
        dir_.write("plain-file", "not a folder");
    }

    // Runs kavrix_accuracy with args in the temporary folder; returns its exit status.
    int run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{kvtest::binPath("kavrix_accuracy")};
        argv.insert(argv.end(), args.begin(), args.end());
        process_ = std::make_unique<kvtest::ChildProcess>(argv, std::map<std::string, std::string>{},
                                                          dir_.path());
        int status = -1;
        EXPECT_TRUE(process_->waitExit(30000, &status)) << "kavrix_accuracy did not end";
        return status;
    }

    kvtest::TempDir dir_;
    std::unique_ptr<kvtest::ChildProcess> process_;
};

TEST_F(AccuracyRun, WritesRecordsWhereverToldOrSaysWhyNot) {
    const struct {
        std::string out;
        bool written;
    } cases[] = {
        {"loose.jsonl", true},                       // a bare name: no folder to create
        {"runs/new/records.jsonl", true},            // relative, folders not there yet
        {dir_.file("abs/new/records.jsonl"), true},  // absolute
        {"plain-file/records.jsonl", false},         // a file where a folder must be
        {"plates", false},                           // a folder where the file must be
        {"/proc/kavrix/records.jsonl", false},       // nowhere anyone may write
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("--out " + c.out);
        const int status = run({"--data", "plates", "--out", c.out});
        const std::string err = process_->err();
        if (c.written) {
            EXPECT_EQ(status, 0) << err;
            EXPECT_TRUE(fs::is_regular_file(fs::path(dir_.path()) / c.out));
        } else {
            // One line naming the path, not an abort on a library exception.
            EXPECT_EQ(status, 1);
            EXPECT_EQ(err.rfind("kavrix_accuracy: cannot write " + c.out, 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}

}  // namespace
