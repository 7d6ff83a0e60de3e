// KavrixRead against the scripted engine: each image's upload scripts its
// own job (tests/scripted_engine/ScriptedEngine.cpp), so the table below
// drives plates, failure codes and broken engines through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "CommandLine.h"
#include "Printable.h"
#include "Progress.h"
#include "ServerHarness.h"

namespace {

using nlohmann::json;

using kvtest::Ended;

Ended runReader(const std::vector<std::string>& args, const std::string& stdinPath = "") {
    std::vector<std::string> argv = {kvtest::binPath("KavrixRead")};
    argv.insert(argv.end(), args.begin(), args.end());
    return kvtest::runToEnd(argv, kvtest::engineEnvironment(kvtest::Engine::Scripted), stdinPath);
}

// The script of an image the engine reads with the given result JSON.
std::string imageWithResult(const json& result) { return json{{"result", result.dump()}}.dump(); }

const json twoPlates = {
    {"width", 640},
    {"height", 480},
    {"plates",
     {{{"text", "ABC1234"}, {"confidence", 0.9125}, {"box", {{"x", 10}, {"y", 20}, {"width", 120}, {"height", 30}}}},
      {{"text", "XYZ987"}, {"confidence", 0.5}, {"box", {{"x", 300}, {"y", 40}, {"width", 90}, {"height", 25}}}}}}};
const json noPlates = {{"width", 640}, {"height", 480}, {"plates", json::array()}};

// A folder of scripted images: two that read, one the engine cannot decode,
// one that is not an image by name, and one in a folder below.
struct Photos {
    kvtest::TempDir dir;
    std::string folder = dir.path() + "/photos";
    std::string cars;
    std::string bad;
    std::string empty;
    std::string below;
    Photos() {
        std::filesystem::create_directories(folder + "/below");
        cars = dir.write("photos/b-cars.jpg", imageWithResult(twoPlates));
        bad = dir.write("photos/a-bad.JPEG", R"({"addCode":11})");
        empty = dir.write("photos/c-street.png", imageWithResult(noPlates));
        dir.write("photos/notes.txt", imageWithResult(twoPlates));
        below = dir.write("photos/below/d.webp", imageWithResult(noPlates));
    }
};

std::string carsLines(const std::string& name) {
    return name + ": ABC1234 0.9125 [10,20,120,30]\n" + name + ": XYZ987 0.5 [300,40,90,25]\n";
}

std::string usageError(const std::string& why) { return "KavrixRead: " + why + "\n" + kavrix_read::usageText; }

// Paths that are not images a reader could hold in memory: a named pipe no
// one writes to (opening it for reading would wait forever), a 20 GB file
// (sparse, so it costs no disk) and, outside the folder, /dev/zero and a /proc
// file that opens but fails to read.
struct NotImages {
    std::string pipe;
    std::string huge;
    explicit NotImages(const kvtest::TempDir& dir) : pipe(dir.file("pipe.jpg")), huge(dir.write("huge.jpg", "")) {
        if (::mkfifo(pipe.c_str(), 0600) != 0) ADD_FAILURE() << "cannot make " << pipe;
        std::filesystem::resize_file(huge, 20LL << 30);
    }
};

TEST(Reader, CommandLinesTable) {
    Photos p;
    const std::string engineConfig = p.dir.write("engine.json", json{{"initError", 5}}.dump());
    const std::string throwingInit = p.dir.write("throws.json", json{{"initThrows", true}}.dump());
    const std::string missing = p.dir.file("missing.jpg");
    const std::string unterminated = p.dir.write("unterminated.jpg", R"({"fill":"unterminated"})");
    const std::string throwing = p.dir.write("throwing.jpg", R"({"throw":"inference"})");
    const std::string notJson = p.dir.write("notjson.jpg", R"({"result":"plates?"})");
    const NotImages n(p.dir);
    // A name that would print a line of its own, and clear the screen, if written raw.
    const std::string forged = p.dir.write("x\nforged: FAKE1 1 [0,0,1,1]\t\x1b[2J.jpg", imageWithResult(noPlates));
    const std::string forgedShown = p.dir.file("x\\nforged: FAKE1 1 [0,0,1,1]\\t\\x1b[2J.jpg");
    const std::string missingForged = p.dir.file("gone\r.jpg");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdinPath;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"no arguments", {}, "", 2, "", usageError("no image given")},
        {"options but no image", {"--json"}, "", 2, "", usageError("no image given")},
        {"unknown option", {"--fast", p.cars}, "", 2, "", usageError("unknown option --fast")},
        {"option without its value", {p.cars, "--template"}, "", 2, "", usageError("--template needs a value")},
        {"annotate without a folder", {"--annotate", "", p.cars}, "", 2, "", usageError("--annotate needs a folder")},
        {"standard input twice", {"-", "-"}, "", 2, "",
         usageError("standard input (-) holds one image; give it once")},
        {"help", {"--help"}, "", 0, kavrix_read::usageText, ""},
        {"one file, plates best first", {p.cars}, "", 0, carsLines(p.cars), ""},
        {"a file is read whatever its name", {p.dir.file("photos/notes.txt")}, "", 0,
         carsLines(p.dir.file("photos/notes.txt")), ""},
        {"folder in name order, a bad image does not stop the rest", {p.folder}, "", 1,
         p.bad + ": error 11 not an image the engine can decode\n" + carsLines(p.cars) + p.empty + ": no plate\n", ""},
        {"recursive folder", {"--recursive", p.folder}, "", 1,
         // Sorted by path: "b-cars.jpg" before "below/".
         p.bad + ": error 11 not an image the engine can decode\n" + carsLines(p.cars) + p.below + ": no plate\n" +
             p.empty + ": no plate\n",
         ""},
        {"missing file among good ones", {missing, p.empty}, "", 1,
         missing + ": error cannot open the file: No such file or directory\n" + p.empty + ": no plate\n", ""},
        {"files that are no images between good ones", {p.empty, n.pipe, "/proc/self/mem", n.huge, "/dev/zero", p.cars},
         "", 1,
         p.empty + ": no plate\n" + n.pipe + ": error not a regular file: a named pipe\n" +
             "/proc/self/mem: error cannot read the file: Input/output error\n" + n.huge +
             ": error larger than the engine reads (over 2147483647 bytes)\n" +
             "/dev/zero: error not a regular file: a character device\n" + carsLines(p.cars),
         ""},
        // Its size says 0; all six bytes of "Linux\n" reach the engine.
        {"a /proc file is read whole", {"/proc/sys/kernel/ostype"}, "", 1,
         "/proc/sys/kernel/ostype: error unreadable result {\"bytes\":6}\n", ""},
        {"standard input from a file over the limit", {"-", p.empty}, n.huge, 1,
         "-: error larger than the engine reads (over 2147483647 bytes)\n" + p.empty + ": no plate\n", ""},
        {"control characters in names are escaped", {"--annotate", p.dir.file("drawn"), forged, missingForged}, "", 1,
         forgedShown + ": no plate\n" + p.dir.file("gone\\r.jpg") +
             ": error cannot open the file: No such file or directory\n",
         "KavrixRead: " + forgedShown + ": cannot decode the image to draw on it\n"},
        {"standard input", {"-"}, p.cars, 0, carsLines("-"), ""},
        {"standard input between files", {p.empty, "-", p.empty}, p.cars, 0,
         p.empty + ": no plate\n" + carsLines("-") + p.empty + ": no plate\n", ""},
        {"result without its NUL", {unterminated}, "", 1,
         unterminated + ": error 14 result does not fit the result buffer\n", ""},
        {"engine throws while reading", {throwing, p.empty}, "", 1,
         throwing + ": error 3 unexpected failure inside the engine\n" + p.empty + ": no plate\n", ""},
        {"result that is not a plate list", {notJson}, "", 1, notJson + ": error unreadable result plates?\n", ""},
        // The scripted engine reads text files as images; OpenCV cannot draw on them.
        {"annotate an image that cannot be drawn", {"--annotate", p.dir.file("drawn"), p.cars, p.empty}, "", 1,
         carsLines(p.cars) + p.empty + ": no plate\n",
         "KavrixRead: " + p.cars + ": cannot decode the image to draw on it\nKavrixRead: " + p.empty +
             ": cannot decode the image to draw on it\n"},
        {"annotate folder that cannot be created", {"--annotate", p.cars + "/drawn", p.cars}, "", 3, "",
         "KavrixRead: cannot create " + p.cars + "/drawn: Not a directory\n"},
        {"engine cannot start", {"--config", engineConfig, p.cars}, "", 3, "",
         "KavrixRead: cannot start the engine (error 5)\n"},
        {"engine throws at start", {"--config", throwingInit, p.cars}, "", 3, "",
         "KavrixRead: cannot start the engine (error 3)\n"},
        {"settings file a server would refuse", {"--settings", missing, p.cars}, "", 3, "",
         "KavrixRead: cannot take the settings from " + missing + ": a server would not start with it\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Ended e = runReader(c.args, c.stdinPath);
        ASSERT_TRUE(e.ended);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.out, c.out);
        EXPECT_EQ(e.err, c.err);
    }
}

// One JSON object per line and image, the engine's result as it came.
TEST(Reader, JsonLinesParse) {
    Photos p;
    Ended e = runReader({"--json", p.folder, "-"}, p.empty);
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.status, 1);
    std::vector<json> lines;
    std::istringstream in(e.out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(json::parse(line, nullptr, false));
        ASSERT_FALSE(lines.back().is_discarded()) << line;
    }
    ASSERT_EQ(lines.size(), 4u) << e.out;
    struct Expected {
        std::string file;
        int status;
        json result;  // null: no "result" key
    } expected[] = {{p.bad, 11, nullptr}, {p.cars, 0, twoPlates}, {p.empty, 0, noPlates}, {"-", 0, noPlates}};
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(expected[i].file);
        EXPECT_EQ(lines[i]["file"], expected[i].file);
        EXPECT_EQ(lines[i]["status"], expected[i].status);
        EXPECT_TRUE(lines[i]["ms"].is_number_integer());
        if (expected[i].result.is_null())
            EXPECT_FALSE(lines[i].contains("result"));
        else
            EXPECT_EQ(lines[i]["result"], expected[i].result);
    }
    // As it came: the engine's text appears unchanged inside the line.
    EXPECT_NE(e.out.find("\"result\":" + twoPlates.dump() + ","), std::string::npos) << e.out;
}

// --settings gives the engine what a server started with that file gives it;
// --template and --expanded apply on top.
TEST(Reader, SettingsFromServerConfig) {
    Photos p;
    const std::string received = p.dir.file("received.json");
    const std::string engineConfig = p.dir.write("engine.json", json{{"settingsFile", received}}.dump());
    const std::string serverConfig = p.dir.write(
        "server.json", json{{"versionKVS", 1},
                            {"plateTemplates", {"us"}},
                            {"detectConfThresh", 0.5},
                            {"minPlateWidth", 70},
                            {"minPlateHeight", 20},
                            {"minSymbolsPlate", 4},
                            {"maxSymbolsPlate", 9},
                            {"mem", 1},
                            {"memoryNumberFrames", 5},
                            {"memoryNumberRepeat", 3}}
                           .dump());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        json templates;
        bool expanded;
        int minSymbols;
    } cases[] = {
        {"record defaults", {}, json::array(), false, 6},
        {"templates and expanded", {"--template", "br,eu", "--expanded"}, {"br", "eu"}, true, 6},
        {"server config", {"--settings", serverConfig}, {"us"}, false, 4},
        {"server config, templates on top", {"--settings", serverConfig, "--template", ""}, json::array(), false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--config", engineConfig};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(p.empty);
        Ended e = runReader(args);
        ASSERT_TRUE(e.ended);
        ASSERT_EQ(e.status, 0) << e.err;
        const json got = json::parse(kvtest::readFile(received), nullptr, false);
        ASSERT_TRUE(got.is_object());
        EXPECT_EQ(got["templateCountries"], c.templates);
        EXPECT_EQ(got["expandedResult"], c.expanded);
        EXPECT_EQ(got["minSymbolsPlate"], c.minSymbols);
    }
    const json got = json::parse(kvtest::readFile(received));
    EXPECT_FLOAT_EQ(got["detectConfThresh"].get<float>(), 0.5f);
    EXPECT_EQ(got["minPlateWidth"], 70);
    EXPECT_EQ(got["minPlateHeight"], 20);
    EXPECT_EQ(got["maxSymbolsPlate"], 9);
    EXPECT_EQ(got["mem"], true);
    EXPECT_EQ(got["memoryNumberFrames"], 5);
    EXPECT_EQ(got["memoryNumberRepeat"], 3);
}

// Names go into text lines with control characters and broken UTF-8
// escaped, and printable UTF-8 as it is.
TEST(Reader, PrintableTable) {
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain path", "photos/AYO9034.jpg", "photos/AYO9034.jpg"},
        {"line breaks and tab", "a\nb\r\tc", "a\\nb\\r\\tc"},
        {"backslash, so an escape is never ambiguous", "a\\nb", "a\\\\nb"},
        {"other C0 controls and DEL", std::string("\0\x1b[2J\x7f", 6), "\\x00\\x1b[2J\\x7f"},
        {"UTF-8 letters and symbols", "S\xc3\xa3o Paulo \xe2\x82\xac \xf0\x9f\x9a\x97",
         "S\xc3\xa3o Paulo \xe2\x82\xac \xf0\x9f\x9a\x97"},
        {"C1 control (NEL, CSI)", "a\xc2\x85\xc2\x9b" "b", "a\\xc2\\x85\\xc2\\x9bb"},
        {"no-break space is printable", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"Latin-1 byte, stray continuation", "\xe9t\xe9\x80", "\\xe9t\\xe9\\x80"},
        {"overlong and surrogate forms", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
        {"sequence cut short at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kavrix_read::printable(c.text), c.shown);
    }
}

TEST(Reader, ProgressTextTable) {
    struct Case {
        size_t done, total;
        double seconds;
        std::string text;
    } cases[] = {
        {0, 240, 0.0, "KavrixRead: 0/240 images"},
        {12, 240, 3.529, "KavrixRead: 12/240 images, 3.4 img/s, 1:07 left"},
        {1, 2, 0.25, "KavrixRead: 1/2 images, 4.0 img/s, 0:00 left"},
        {240, 240, 70.0, "KavrixRead: 240/240 images, 3.4 img/s, 0:00 left"},
        {1, 10000, 2.0, "KavrixRead: 1/10000 images, 0.5 img/s, 333:18 left"},
    };
    for (const auto& c : cases) EXPECT_EQ(kavrix_read::progressText(c.done, c.total, c.seconds), c.text);
}

// On a terminal the progress line is drawn on the error stream and erased
// before each result line, so the results still read as whole lines. The
// table above shows that a file as error stream gets no progress at all.
TEST(Reader, ProgressLineOnATerminal) {
    Photos p;
    // script(1) runs the program on a pseudo-terminal and copies what it
    // wrote there to its own output; -e passes on the exit status.
    const std::string command = "'" + kvtest::binPath("KavrixRead") + "' '" + p.folder + "'";
    Ended e = kvtest::runToEnd({"/usr/bin/script", "-q", "-e", "-c", command, "/dev/null"},
                               kvtest::engineEnvironment(kvtest::Engine::Scripted));
    ASSERT_TRUE(e.ended);
    EXPECT_EQ(e.status, 1);
    const std::string clear = "\r\033[K";
    for (const std::string& expected :
         {clear + "KavrixRead: 0/3 images" + clear + p.bad + ": error 11", clear + "KavrixRead: 1/3 images, ",
          clear + "KavrixRead: 3/3 images, ", " img/s, 0:00 left" + clear}) {
        EXPECT_NE(e.out.find(expected), std::string::npos) << expected << "\nin:\n" << e.out;
    }
}

}  // namespace
