// KavrixRead's command line: the options and the images to read.
#pragma once

#include <string>
#include <vector>

namespace kavrix_read {

// Exit statuses, also listed in the usage text.
const int exitAllRead = 0;
const int exitSomeFailed = 1;
const int exitCommandLine = 2;
const int exitCannotSetUp = 3;  // the engine, or the --annotate folder

extern const char usageText[];

struct Options {
    std::vector<std::string> inputs;     // files, folders, or "-" for standard input
    bool templatesGiven = false;         // --template overrides the --settings file's
    std::vector<std::string> templates;  // region templates; empty reads any plate
    std::string settingsFile;            // a server config whose engine settings to use
    std::string engineConfig;            // the engine's own config file; "" for its defaults
    bool expanded = false;
    bool recursive = false;
    bool json = false;
    std::string annotateDir;             // "" draws nothing
    bool help = false;
};

// Fills o from argv. Returns false with a one-line reason for an unknown
// option, an option without its value, no input at all, or "-" given twice
// (standard input holds one image).
bool parseCommandLine(int argc, char** argv, Options& o, std::string& why);

}  // namespace kavrix_read
