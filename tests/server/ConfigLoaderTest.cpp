// loadConfig over real files: messages, defaults, clamps and conversions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "ChildProcess.h"
#include "ConfigServer.h"

namespace {

// What one loadConfig call left behind: its return value, its error-stream text and the record.
// The record is kept after a failure too, because rows also check what a failed load did or did
// not write.
struct Loaded {
    bool ok;
    std::string err;
    ConfigSetting cfg;
};

// A record as the server holds it before loading: zero-initialised, then the
// constructor's defaults.
ConfigSetting freshRecord() { return ConfigSetting{}; }

// Puts the text through a real file, so opening and reading are covered along with parsing. Each
// call starts from a new record, so no row sees values left by an earlier one.
Loaded loadText(const std::string& text) {
    kvtest::TempDir dir;
    std::string path = dir.write("cfg.json", text);
    Loaded l{false, "", freshRecord()};
    // The capture must enclose the load alone and be ended by GetCapturedStderr below: googletest
    // allows one error-stream capture at a time, and a second start aborts the program.
    testing::internal::CaptureStderr();
    l.ok = loadConfig(path, l.cfg);
    l.err = testing::internal::GetCapturedStderr();
    return l;
}

// True if the compared fields still hold their starting values. It compares with a new record
// instead of literals, so a changed default needs no edit here; exact float comparison works
// because both sides come from the same initialisation.
bool untouched(const ConfigSetting& c) {
    ConfigSetting f = freshRecord();
    return c.versionKVS == f.versionKVS && c.maxImagesInQueue == f.maxImagesInQueue &&
           c.pathToConfigForLibrary.empty() && c.detectConfThresh == f.detectConfThresh &&
           c.minPlateHeight == f.minPlateHeight && c.minPlateWidth == f.minPlateWidth &&
           c.plateTemplates.empty() && c.minSymbolsPlate == f.minSymbolsPlate &&
           c.maxSymbolsPlate == f.maxSymbolsPlate && c.gpuObjects == f.gpuObjects && c.mode == f.mode &&
           c.port == f.port && c.expandedResult == f.expandedResult;
}

// The shortest text that loads. It is 36 bytes long, which the "trailing text" row relies on: the
// added space is byte 37 and the "x" is byte 38, where the error is reported. A change to this
// text moves that number.
const std::string minimal = R"({"versionKVS":1,"plateTemplates":[]})";

// Adds members after the two required keys. The argument must hold at least one member and no
// comma at either end, or the result is a syntax error and the row tests the parser instead of the
// setting.
std::string with(const std::string& extra) {
    return R"({"versionKVS":1,"plateTemplates":[],)" + extra + "}";
}

// One row: a file's text and all that loading it must produce.
struct Case {
    const char* name;
    std::string text;
    bool ok;
    // Even with "*" the text must begin with "[loadConfig] ", so a failing row cannot pass in
    // silence. An empty string means that nothing at all may be printed.
    std::string err;  // exact error-stream text; "*" means any
    // May be null when the result and the message say enough. Otherwise it runs for failed loads
    // as well as successful ones.
    std::function<void(const ConfigSetting&)> check;
};

TEST(ConfigLoader, FilesTable) {
    // Parse errors give a byte position counted from 1, and input that ends too soon is reported
    // one past its end: the "syntax error" row has 16 bytes and fails at byte 17.
    const Case cases[] = {
        {"empty file", "", false, "[loadConfig] parse error at byte 1\n",
         [](const ConfigSetting& c) { EXPECT_TRUE(untouched(c)); }},
        {"syntax error", R"({"versionKVS":1,)", false, "[loadConfig] parse error at byte 17\n",
         [](const ConfigSetting& c) { EXPECT_TRUE(untouched(c)); }},
        {"comment", "// c\n" + minimal, false, "[loadConfig] parse error at byte 1\n", nullptr},
        {"trailing text", minimal + " x", false, "[loadConfig] parse error at byte 38\n", nullptr},
        {"wrong version", R"({"versionKVS":2,"plateTemplates":["us"],"port":1})", false,
         "[loadConfig] Wrong version config JSON \n",
         [](const ConfigSetting& c) {
             // The file asks for port 1 and template "us", yet neither arrives: the version is
             // judged before these settings are stored.
             EXPECT_EQ(c.port, 8080);
             EXPECT_TRUE(c.plateTemplates.empty());
         }},
        {"empty object", "{}", false, "*", nullptr},
        {"top level array", "[1]", false, "*", nullptr},
        {"version as string", R"({"versionKVS":"1","plateTemplates":[]})", false, "*", nullptr},
        {"version 1.0", R"({"versionKVS":1.0,"plateTemplates":[]})", true, "", nullptr},
        {"version true", R"({"versionKVS":true,"plateTemplates":[]})", true, "", nullptr},
        {"no templates", R"({"versionKVS":1})", false, "*", nullptr},
        {"template not string", R"({"versionKVS":1,"plateTemplates":["us",1]})", false, "*", nullptr},
        {"null value", with(R"("port":null)"), false, "*", nullptr},
        {"path not string", with(R"("pathToConfigForLibrary":5)"), false, "*", nullptr},
        {"number too large", with(R"("port":1e999)"), false, "*",
         [](const ConfigSetting& c) { EXPECT_EQ(c.port, 8080); }},
        {"only required keys", minimal, true, "",
         [](const ConfigSetting& c) {
             // The queue limit is capped from above only. Rows below show 5000 becoming 1000,
             // while 0 and -5 stay as given.
             EXPECT_EQ(c.maxImagesInQueue, 1);
             // This value is held within 1..16 at both ends: 0 becomes 1 and 99 becomes 16. A
             // negative number lands on the upper bound, not the lower, so -3 also gives 16.
             EXPECT_EQ(c.gpuObjects, 1u);
             EXPECT_FLOAT_EQ(c.detectConfThresh, 0.25f);
             EXPECT_EQ(c.minPlateHeight, 12);
             EXPECT_EQ(c.minPlateWidth, 60);
             EXPECT_EQ(c.minSymbolsPlate, 6);
             EXPECT_EQ(c.maxSymbolsPlate, 15);
             // The "port 2^32 + 8080" row is built on this default: 4294975376 cut to 32 bits is
             // 8080, so a check made after narrowing would accept it and the record would look
             // normal.
             EXPECT_EQ(c.port, 8080);
             EXPECT_EQ(c.mode, 0);
             EXPECT_EQ(c.expandedResult, 0);
             EXPECT_EQ(c.pathToConfigForLibrary, "");
             // 33554432 bytes. A file can set 0 to remove the limit, so 0 must not be read as "use
             // the default".
             EXPECT_EQ(c.maxUploadBytes, 32LL * 1024 * 1024);
             EXPECT_EQ(c.mem, 0);
             EXPECT_EQ(c.memoryNumberFrames, 4);
             EXPECT_EQ(c.memoryNumberRepeat, 2);
             EXPECT_EQ(c.turnNumber, 1);
             EXPECT_EQ(c.bigSymbols, 0);
             EXPECT_FLOAT_EQ(c.detectConfVehicle, 0.25f);
             EXPECT_FLOAT_EQ(c.detectConfPerson, 0.25f);
         }},
        // The engine's further settings: numbers or booleans, kept as given
        // (the engine judges their range).
        {"engine keys", with(R"("mem":true,"memoryNumberFrames":8.7,"memoryNumberRepeat":3,"turnNumber":false,)"
                             R"("bigSymbols":1,"detectConfVehicle":0.5,"detectConfPerson":true)"),
         true, "",
         [](const ConfigSetting& c) {
             EXPECT_EQ(c.mem, 1);
             // The fraction is dropped, not rounded: 8.7 gives 8.
             EXPECT_EQ(c.memoryNumberFrames, 8);
             EXPECT_EQ(c.memoryNumberRepeat, 3);
             // The default is 1, so this 0 shows that false was stored and not taken for a missing
             // key.
             EXPECT_EQ(c.turnNumber, 0);
             EXPECT_EQ(c.bigSymbols, 1);
             EXPECT_FLOAT_EQ(c.detectConfVehicle, 0.5f);
             EXPECT_FLOAT_EQ(c.detectConfPerson, 1.0f);
         }},
        {"memory frames out of the engine's range", with(R"("memoryNumberFrames":0,"memoryNumberRepeat":-1)"), true, "",
         [](const ConfigSetting& c) {
             EXPECT_EQ(c.memoryNumberFrames, 0);
             EXPECT_EQ(c.memoryNumberRepeat, -1);
         }},
        {"mem as string", with(R"("mem":"true")"), false, "*", nullptr},
        {"memoryNumberFrames as array", with(R"("memoryNumberFrames":[4])"), false, "*", nullptr},
        {"memoryNumberRepeat null", with(R"("memoryNumberRepeat":null)"), false, "*", nullptr},
        {"turnNumber as string", with(R"("turnNumber":"no")"), false, "*", nullptr},
        {"bigSymbols as object", with(R"("bigSymbols":{})"), false, "*", nullptr},
        {"detectConfVehicle as string", with(R"("detectConfVehicle":"0.3")"), false, "*", nullptr},
        {"detectConfPerson 1e300", with(R"("detectConfPerson":1e300)"), false,
         "[loadConfig] \"detectConfPerson\" is out of range\n", nullptr},
        {"memoryNumberFrames 1e99", with(R"("memoryNumberFrames":1e99)"), false,
         "[loadConfig] \"memoryNumberFrames\" is out of range\n", nullptr},
        {"queue clamp", with(R"("maxImagesInQueue":5000)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.maxImagesInQueue, 1000); }},
        {"queue zero", with(R"("maxImagesInQueue":0)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.maxImagesInQueue, 0); }},
        {"queue negative", with(R"("maxImagesInQueue":-5)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.maxImagesInQueue, -5); }},
        {"gpu zero", with(R"("gpuObjects":0)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.gpuObjects, 1u); }},
        {"gpu large", with(R"("gpuObjects":99)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.gpuObjects, 16u); }},
        {"gpu negative", with(R"("gpuObjects":-3)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.gpuObjects, 16u); }},
        {"conversions", with(R"("port":8081.9,"mode":true,"minPlateWidth":false,"detectConfThresh":1,"expandedResult":1)"),
         true, "",
         [](const ConfigSetting& c) {
             // Truncated, where rounding would give 8082. The range check still applies to ports
             // written as fractions or exponents, as the 1e300 row shows.
             EXPECT_EQ(c.port, 8081);
             EXPECT_EQ(c.mode, 1);
             // A boolean is accepted for a number, and false becomes 0 instead of leaving the
             // default of 60.
             EXPECT_EQ(c.minPlateWidth, 0);
             EXPECT_FLOAT_EQ(c.detectConfThresh, 1.0f);
             EXPECT_EQ(c.expandedResult, 1);
         }},
        {"all keys", R"({"versionKVS":1,"maxImagesInQueue":7,"gpuObjects":2,"pathToConfigForLibrary":"/e.json",
            "detectConfThresh":0.5,"minPlateHeight":20,"minPlateWidth":70,"minSymbolsPlate":4,"maxSymbolsPlate":9,
            "expandedResult":1,"plateTemplates":["us","eu"],"port":9000,"mode":1,"unknown":{"x":[1]}})",
         true, "",
         [](const ConfigSetting& c) {
             // Each value in this row differs from its default, so a key that was not read would
             // show up here. The "unknown" member, nested content included, must neither fail the
             // load nor print anything.
             EXPECT_EQ(c.maxImagesInQueue, 7);
             EXPECT_EQ(c.gpuObjects, 2u);
             EXPECT_EQ(c.pathToConfigForLibrary, "/e.json");
             EXPECT_FLOAT_EQ(c.detectConfThresh, 0.5f);
             EXPECT_EQ(c.minPlateHeight, 20);
             EXPECT_EQ(c.minPlateWidth, 70);
             EXPECT_EQ(c.minSymbolsPlate, 4);
             EXPECT_EQ(c.maxSymbolsPlate, 9);
             EXPECT_EQ(c.expandedResult, 1);
             // The order of the templates in the file is kept.
             EXPECT_EQ(c.plateTemplates, (std::vector<std::string>{"us", "eu"}));
             EXPECT_EQ(c.port, 9000);
             EXPECT_EQ(c.mode, 1);
         }},
        {"later key fails, earlier kept", with(R"("minPlateHeight":30,"port":"x")"), false, "*",
         [](const ConfigSetting& c) { EXPECT_EQ(c.minPlateHeight, 30); }},
        // Ports are checked before narrowing: none may wrap onto another.
        {"port 0: the system chooses", with(R"("port":0)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.port, 0); }},
        {"port 65535", with(R"("port":65535)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.port, 65535); }},
        {"port 65536", with(R"("port":65536)"), false, "[loadConfig] \"port\" must be 0..65535\n", nullptr},
        {"port 2^32 + 8080", with(R"("port":4294975376)"), false, "[loadConfig] \"port\" must be 0..65535\n",
         nullptr},
        {"port -1", with(R"("port":-1)"), false, "[loadConfig] \"port\" must be 0..65535\n", nullptr},
        {"port 1e300", with(R"("port":1e300)"), false, "[loadConfig] \"port\" must be 0..65535\n", nullptr},
        {"upload limit", with(R"("maxUploadBytes":1000)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.maxUploadBytes, 1000); }},
        {"upload limit off", with(R"("maxUploadBytes":0)"), true, "",
         [](const ConfigSetting& c) { EXPECT_EQ(c.maxUploadBytes, 0); }},
        {"upload limit negative", with(R"("maxUploadBytes":-1)"), false,
         "[loadConfig] \"maxUploadBytes\" must be 0 (no limit) or more\n", nullptr},
        {"upload limit not a number", with(R"("maxUploadBytes":"1M")"), false, "*", nullptr},
        // A float too large for the field is refused; converting it would be
        // undefined. An integer too large keeps the library's narrowing.
        {"queue 5e48", with(R"("maxImagesInQueue":5.0e48)"), false,
         "[loadConfig] \"maxImagesInQueue\" is out of range\n", nullptr},
        {"mode -1e99", with(R"("mode":-1e99)"), false, "[loadConfig] \"mode\" is out of range\n", nullptr},
        {"version 11e9", R"({"versionKVS":11e9,"plateTemplates":[]})", false,
         "[loadConfig] \"versionKVS\" is out of range\n", nullptr},
        {"threshold 1e300", with(R"("detectConfThresh":1e300)"), false,
         "[loadConfig] \"detectConfThresh\" is out of range\n", nullptr},
    };
    // A row that fails does not stop the loop, so one run reports each broken row; the trace adds
    // its name to the message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded l = loadText(c.text);
        EXPECT_EQ(l.ok, c.ok);
        // rfind with start position 0 can match only at the beginning, which makes it a "starts
        // with" test. The rest of the message is left open.
        if (c.err == "*")
            EXPECT_EQ(l.err.rfind("[loadConfig] ", 0), 0u) << l.err;
        else
            EXPECT_EQ(l.err, c.err);
        // Calling an empty std::function throws std::bad_function_call, so rows with nullptr must
        // be skipped here.
        if (c.check) c.check(l.cfg);
    }
}

// Paths that are no config file fail at once and silently; reading a folder
// would throw and a FIFO would block until someone writes to it.
TEST(ConfigLoader, PathsThatAreNoFileFailSilently) {
    kvtest::TempDir dir;
    const std::string fifo = dir.file("fifo.json");
    // An assertion that stops the test, because without the FIFO its path would be one more
    // missing file and the blocking case would pass untested. Mode 0600 lets the owner open it for
    // reading, so a permission error cannot stand in for the real check.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Three kinds of path: missing, a folder, and a FIFO without a writer. The first is spelled as
    // std::string because the elements of a braced list in a range-for must share one type.
    for (const std::string& path : {std::string("/nonexistent/kavrix.json"), dir.path(), fifo}) {
        SCOPED_TRACE(path);
        ConfigSetting c = freshRecord();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(loadConfig(path, c));
        // Silence sets these paths apart from a readable file with bad content, which prints a
        // "[loadConfig] " message.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
