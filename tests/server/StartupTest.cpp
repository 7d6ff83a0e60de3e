// The command line and every way start-up can end, with the exact console
// text; and the settings the engine receives from the config file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Kavrix.h"
#include "ServerHarness.h"

namespace {

using nlohmann::json;

using kvtest::Ended;

// Runs the server to its end and returns its status and both outputs. argv[0] is the binary, so
// args start at argv[1]; the engine is chosen through the environment, not the command line.
Ended runServer(const std::vector<std::string>& args, kvtest::Engine engine = kvtest::Engine::Scripted) {
    std::vector<std::string> argv = {kvtest::binPath("KavrixServer")};
    argv.insert(argv.end(), args.begin(), args.end());
    return kvtest::runToEnd(argv, kvtest::engineEnvironment(engine));
}

// Goes to standard output when two or three arguments are given. One argument is taken as the
// config path, and none ends the run without a word.
const std::string usage =
    "Kavrix Recognition Systems (c) 2026 KavrixServer - Kavrix Inference Server\n"
    "Run:\n"
    " KavrixServer.exe -s <port> <config json path>\n"
    " KavrixServer.exe -sl <port> <config json path>\n";

// Goes to standard output, while the cause, where one is named, goes to standard error; the table
// checks the two apart.
const std::string configError = "[KavrixServer] config error ...\n";
const std::string settingsRefused =
    "[KavrixServer] engine refused the settings (plateTemplates, detectConfThresh, minPlateWidth, "
    "minPlateHeight, minSymbolsPlate, maxSymbolsPlate, memoryNumberFrames, memoryNumberRepeat) ...\n";

// Each row must end with status 0, so the console text is what tells one failure from another.
// Port 70000 cut to 16 bits would be 4464. An engine that returns no object with code 0 must still
// be refused, so the handle counts as well as the code.
TEST(Startup, CommandLineAndFailuresTable) {
    kvtest::TempDir dir;
    // Writes one server config and returns its path. A null engine leaves the engine setting of
    // minimalConfig as it is; otherwise the engine's JSON goes to a file of its own. The rows are
    // all built before the first run, so each needs its own name or a later one would overwrite
    // its file.
    auto cfgWith = [&](const std::string& name, json engine, json extra = json::object()) {
        json c = kvtest::minimalConfig(kvtest::freePort());
        if (!engine.is_null()) c["pathToConfigForLibrary"] = dir.write(name + ".engine.json", engine.dump());
        // Merged last, so a row can replace what was set above: 70000 takes the place of the free
        // port.
        c.update(extra);
        return dir.write(name + ".json", c.dump());
    };
    const std::string fifo = dir.file("fifo.json");
    // A failed mkfifo must stop the test: the path would then be a missing file, which gives the
    // same output, and the row would pass without a FIFO. Opening a FIFO to read blocks while it
    // has no writer, which is the hang to rule out.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        kvtest::Engine engine;
        std::string out;
        std::string err;
    } cases[] = {
        {"no arguments", {}, kvtest::Engine::Scripted, "", ""},
        {"two arguments", {"-s", "8080"}, kvtest::Engine::Scripted, usage, ""},
        {"three arguments", {"-s", "8080", "c.json"}, kvtest::Engine::Scripted, usage, ""},
        {"missing config file", {dir.file("none.json")}, kvtest::Engine::Scripted, configError, ""},
        {"empty config file", {dir.write("empty.json", "")}, kvtest::Engine::Scripted, configError,
         "[loadConfig] parse error at byte 1\n"},
        {"wrong version", {dir.write("v2.json", R"({"versionKVS":2,"plateTemplates":[]})")},
         kvtest::Engine::Scripted, configError, "[loadConfig] Wrong version config JSON \n"},
        // Read as is, these would listen on another port, abort, or hang.
        {"port above 65535", {cfgWith("port", nullptr, {{"port", 70000}})}, kvtest::Engine::Scripted, configError,
         "[loadConfig] \"port\" must be 0..65535\n"},
        {"config path is a folder", {dir.path()}, kvtest::Engine::Scripted, configError, ""},
        {"config path is a FIFO", {fifo}, kvtest::Engine::Scripted, configError, ""},
        {"engine init throws", {cfgWith("throws", {{"initThrows", true}})}, kvtest::Engine::Scripted,
         "[KavrixServer]Cann't init KavrixObject! Error = 3 \n", ""},
        {"engine init code", {cfgWith("init5", {{"initError", 5}})}, kvtest::Engine::Scripted,
         "[KavrixServer]Cann't init KavrixObject! Error = 5 \n", ""},
        {"engine returns no object", {cfgWith("null", {{"nullHandle", true}})}, kvtest::Engine::Scripted,
         "[KavrixServer]Cann't init KavrixObject! Error = 0 \n", ""},
        {"real engine, engine config missing",
         {cfgWith("real", nullptr, {{"pathToConfigForLibrary", dir.file("no-engine.json")}})}, kvtest::Engine::Real,
         "[KavrixServer]Cann't init KavrixObject! Error = 5 \n",
         "[kavrix] KavrixInit: cannot open " + dir.file("no-engine.json") + "\n"},
        // An engine left on its defaults would read plates the config did not
        // ask for; the server refuses to start instead.
        {"real engine, unknown template", {cfgWith("xx", nullptr, {{"plateTemplates", {"xx"}}})},
         kvtest::Engine::Real, settingsRefused, "[kavrix] KavrixSettings: unknown plate template \"xx\"\n"},
        {"real engine, fewest symbols above most",
         {cfgWith("symbols", nullptr, {{"minSymbolsPlate", 9}, {"maxSymbolsPlate", 4}})}, kvtest::Engine::Real,
         settingsRefused, "[kavrix] KavrixSettings: minSymbolsPlate 9 must be 1 or more and at most maxSymbolsPlate 4\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ended e = runServer(c.args, c.engine);
        ASSERT_TRUE(e.ended);
        EXPECT_EQ(e.status, 0);
        EXPECT_EQ(e.out, c.out);
        EXPECT_EQ(e.err, c.err);
    }
}

// Said on the console, the same way as the other start-up failures; the
// process still ends with status 0 as they do.
TEST(Startup, PortInUseIsReported) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays 0, so the system picks a free port for this socket, and getsockname reads
    // back which one.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);

    kvtest::TempDir dir;
    // sin_port is in network byte order; ntohs turns it into the number that the config and the
    // message use.
    std::string cfg = dir.write("c.json", kvtest::minimalConfig(ntohs(addr.sin_port)).dump());
    Ended e = runServer({cfg});
    // Closed after the run, as the server must find the port taken, and before the assertion,
    // which could leave the function early.
    close(fd);
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.out, "[KavrixServer] cannot listen on localhost port " + std::to_string(ntohs(addr.sin_port)) +
                         " (in use, or not allowed) ...\n");
    EXPECT_EQ(e.err, "");
}

TEST(Startup, EngineGetsSettingsFromConfig) {
    kvtest::TempDir dir;
    json engine = {{"settingsFile", dir.file("settings.json")}};
    // Paired settings get different values, such as height 20 and width 70 or 6 frames and 3
    // repeats, so two swapped fields would fail the checks below.
    json cfg = {{"versionKVS", 1},
                {"pathToConfigForLibrary", dir.write("engine.json", engine.dump())},
                {"detectConfThresh", 0.5},
                {"minPlateHeight", 20},
                {"minPlateWidth", 70},
                {"minSymbolsPlate", 4},
                {"maxSymbolsPlate", 9},
                {"plateTemplates", {"us", "br"}},
                {"expandedResult", 2},  // only 1 turns it on
                {"mem", true},
                {"memoryNumberFrames", 6},
                {"memoryNumberRepeat", 3},
                {"turnNumber", 0},
                {"bigSymbols", 2},  // any number but 0 turns it on
                {"detectConfVehicle", 0.4},
                {"detectConfPerson", 0.6}};
    kvtest::RunningServer server(cfg);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(server.stop(), 0);
    // The engine config above names this file. It is read after the stop, not while the server
    // runs.
    json got = json::parse(kvtest::readFile(dir.file("settings.json")));
    EXPECT_FLOAT_EQ(got["detectConfThresh"].get<float>(), 0.5f);
    EXPECT_EQ(got["minPlateHeight"], 20);
    EXPECT_EQ(got["minPlateWidth"], 70);
    EXPECT_EQ(got["minSymbolsPlate"], 4);
    EXPECT_EQ(got["maxSymbolsPlate"], 9);
    // The list arrives under another name, and comparing arrays also fixes the order: us before
    // br.
    EXPECT_EQ(got["templateCountries"], json({"us", "br"}));
    EXPECT_EQ(got["expandedResult"], false);
    EXPECT_EQ(got["typeResultNumberStr"], 3);  // the engine's default form
    EXPECT_EQ(got["mem"], true);
    EXPECT_EQ(got["memoryNumberFrames"], 6);
    EXPECT_EQ(got["memoryNumberRepeat"], 3);
    // A JSON boolean and a number don't compare equal, so this also checks that the 0 in the
    // config became false.
    EXPECT_EQ(got["turnNumber"], false);
    EXPECT_EQ(got["bigSymbols"], true);
    // 0.4 has no exact binary form, so it is compared as a float, with a small tolerance.
    EXPECT_FLOAT_EQ(got["detectConfVehicle"].get<float>(), 0.4f);
    EXPECT_FLOAT_EQ(got["detectConfPerson"].get<float>(), 0.6f);
}

// A config without the engine's optional keys leaves the settings record's
// own defaults in force.
TEST(Startup, EngineKeepsRecordDefaultsForAbsentKeys) {
    kvtest::TempDir dir;
    json engine = {{"settingsFile", dir.file("settings.json")}};
    json cfg = {{"versionKVS", 1},
                {"pathToConfigForLibrary", dir.write("engine.json", engine.dump())},
                {"plateTemplates", json::array()}};
    kvtest::RunningServer server(cfg);
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(server.stop(), 0);
    json got = json::parse(kvtest::readFile(dir.file("settings.json")));
    // Comparing with a default-constructed record rather than with fixed numbers keeps the test
    // right when a default changes.
    const KavrixSetting record;
    EXPECT_EQ(got["mem"], record.mem);
    EXPECT_EQ(got["memoryNumberFrames"], record.memoryNumberFrames);
    EXPECT_EQ(got["memoryNumberRepeat"], record.memoryNumberRepeat);
    EXPECT_EQ(got["turnNumber"], record.turnNumber);
    EXPECT_EQ(got["bigSymbols"], record.bigSymbols);
    EXPECT_FLOAT_EQ(got["detectConfVehicle"].get<float>(), record.detectConfVehicle);
    EXPECT_FLOAT_EQ(got["detectConfPerson"].get<float>(), record.detectConfPerson);
}

}  // namespace
