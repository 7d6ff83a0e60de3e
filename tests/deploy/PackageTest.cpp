// What ships: an installed tree copied away from where it was installed, and
// the Debian package unpacked anywhere, each reading a plate with the engine
// and models it carries, from a server on a loopback port and from KavrixRead;
// the package's metadata; the systemd unit as systemd-analyze sees it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ServerHarness.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string photo = "br/AYO9034.jpg";
const std::string plate = "AYO9034";

// Runs a command that must succeed; returns its standard output.
std::string run(const std::vector<std::string>& argv) {
    kvtest::Ended e = kvtest::runToEnd(argv);
    EXPECT_TRUE(e.ended && e.status == 0) << argv[0] << " " << argv[1] << ": status " << e.status << "\n" << e.err;
    return e.out;
}

void installInto(const std::string& prefix) { run({KAVRIX_CMAKE, "--install", KAVRIX_BUILD_DIR, "--prefix", prefix}); }

// The file the process mapped for a library, as /proc shows it.
std::string mappedFileOf(int pid, const std::string& library) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        auto at = line.find('/');
        if (at != std::string::npos && line.find(library) != std::string::npos) return line.substr(at);
    }
    return "";
}

// The programs of the tree at root read the plate with nothing from the build:
// no library path, the engine and the models found from where they lie. With
// an engine config, both run it, and the server must have mapped `library`
// from the tree.
void expectTreeReadsPlate(const std::string& root, const std::string& binDir, const std::string& configPath,
                          const std::string& engineConfig = "", const std::string& library = "libkavrix.so.7") {
    const std::map<std::string, std::string> env = {{"LD_LIBRARY_PATH", ""}};
    const std::string photoPath = kvtest::plateDataDir() + "/" + photo;

    std::vector<std::string> readArgs = {root + "/" + binDir + "/KavrixRead", "--template", "br", photoPath};
    if (!engineConfig.empty()) readArgs.insert(readArgs.begin() + 1, {"--config", engineConfig});
    kvtest::Ended read = kvtest::runToEnd(readArgs, env);
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out.find(photoPath + ": " + plate + " "), 0u) << read.out << read.err;

    kvtest::TempDir dir;
    json config = json::parse(kvtest::readFile(configPath), nullptr, false);
    ASSERT_TRUE(config.is_object()) << configPath;
    const int port = kvtest::freePort();
    config["port"] = port;
    config["plateTemplates"] = {"br"};
    if (!engineConfig.empty()) config["pathToConfigForLibrary"] = engineConfig;
    kvtest::ChildProcess server({root + "/" + binDir + "/KavrixServer", dir.write("server.json", config.dump())}, env);
    ASSERT_TRUE(kvtest::waitUntilServing(port, 60000)) << server.out() << server.err();
    const std::string mapped = mappedFileOf(server.pid(), library);
    EXPECT_EQ(mapped.rfind(fs::canonical(root).string() + "/", 0), 0u) << library << " loaded from " << mapped;

    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(60, 0);
    auto res = kvtest::postImage(cli, kvtest::readFile(photoPath));
    ASSERT_TRUE(res);
    json reply = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(reply.is_object() && !reply["result"]["plates"].empty()) << res->body;
    EXPECT_EQ(reply["result"]["plates"][0]["text"], plate) << res->body;
    cli.Post("/StopServer");
    int status = -1;
    EXPECT_TRUE(server.waitExit(30000, &status));
    EXPECT_EQ(status, 0);
}

TEST(InstalledTree, ReadsPlatesWhenCopiedElsewhere) {
    kvtest::TempDir dir;
    const std::string installed = dir.file("installed"), copy = dir.file("elsewhere");
    installInto(installed);
    fs::copy(installed, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(installed);
    expectTreeReadsPlate(copy, "bin", copy + "/etc/kavrix/default.json");
}

TEST(InstalledTree, SystemdUnitVerifies) {
    const std::string analyze = KAVRIX_SYSTEMD_ANALYZE;
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed; the unit is not checked";
    kvtest::TempDir dir;
    installInto(dir.path());
    // An instance of the template, as "systemctl start kavrix@default" makes;
    // its ExecStart names this tree's server and config folder.
    fs::create_symlink("kavrix@.service", dir.file("lib/systemd/system/kavrix@default.service"));
    kvtest::Ended e = kvtest::runToEnd({analyze, "verify", dir.file("lib/systemd/system/kavrix@default.service")});
    EXPECT_EQ(e.status, 0);
    // Unknown keys and bad values are only warned about.
    EXPECT_EQ(e.out + e.err, "");
}

// The package built by the package_build test, unpacked once for the suite.
class DebianPackage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new kvtest::TempDir;
        run({KAVRIX_DPKG_DEB, "-x", KAVRIX_PACKAGE, dir->file("root")});
        run({KAVRIX_DPKG_DEB, "-e", KAVRIX_PACKAGE, dir->file("control")});
    }
    static void TearDownTestSuite() { delete dir; }
    static bool torchBuilt() { return KAVRIX_TORCH_BUILT; }
    static std::string root() { return dir->file("root"); }
    static std::string control(const std::string& file) { return kvtest::readFile(dir->file("control/" + file)); }
    static std::string field(const std::string& name, const std::string& package = KAVRIX_PACKAGE) {
        return run({KAVRIX_DPKG_DEB, "-f", package, name});
    }
    static kvtest::TempDir* dir;
};
kvtest::TempDir* DebianPackage::dir = nullptr;

TEST_F(DebianPackage, UnpackedAnywhereReadsPlates) {
    expectTreeReadsPlate(root(), "usr/bin", root() + "/etc/kavrix/default.json");
}

TEST_F(DebianPackage, DeclaresItsDependenciesConfigAndUnit) {
    EXPECT_EQ(field("Package"), "kavrix\n");
    EXPECT_EQ(field("Architecture"), "amd64\n");
    // Computed from the binaries, so the libraries they link are there.
    const std::string depends = field("Depends");
    for (const char* lib : {"libc6", "libstdc++6", "libcpp-httplib", "libopencv-dnn", "libopencv-imgcodecs"}) {
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from " << depends;
    }
    // The engine's defaults run on libtorch where the plug-in was built.
    EXPECT_EQ(depends.find("libtorch") != std::string::npos, torchBuilt()) << depends;
    // Upgrades keep a site's edits to the default config.
    EXPECT_EQ(control("conffiles"), "/etc/kavrix/default.json\n");

    const std::string unit = kvtest::readFile(root() + "/usr/lib/systemd/system/kavrix@.service");
    for (const char* line : {"ExecStart=/usr/bin/KavrixServer /etc/kavrix/%i.json", "DynamicUser=yes",
                             "NoNewPrivileges=yes", "ProtectSystem=strict", "PrivateTmp=yes", "Restart=on-failure"}) {
        EXPECT_NE(unit.find(std::string("\n") + line + "\n"), std::string::npos) << line;
    }
    EXPECT_NE(unit.find("\nMemoryMax="), std::string::npos);
}

// The engine's defaults run the torch runtime from the package's own
// plug-in and TorchScript models, with no second package.
TEST_F(DebianPackage, DefaultEngineRunsTheTorchRuntimeFromThePackage) {
    if (!torchBuilt()) GTEST_SKIP() << "built without the torch runtime plug-in";
    expectTreeReadsPlate(root(), "usr/bin", root() + "/etc/kavrix/default.json", "", "libkavrix_torch.so");
}

}  // namespace
