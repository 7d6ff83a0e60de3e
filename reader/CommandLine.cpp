/*
 * Turns argv into an Options in one left-to-right pass, then checks the collected inputs as a
 * whole. Wrong usage comes back as false with a reason in `why`; nothing is printed or opened
 * here. Fields are set as their options are met, so a false return can leave `o` partly filled,
 * and a repeated option with a value replaces the earlier one.
 */
#include "CommandLine.h"

#include <algorithm>
#include <sstream>

#include "Printable.h"

namespace kavrix_read {

const char usageText[] =
    "usage: KavrixRead [options] <image|folder|->...\n"
    "Reads the number plates in each image through the recognition engine.\n"
    "  folder             its images (.jpg .jpeg .png .bmp .webp .pbm .pgm .ppm .pnm), in name order\n"
    "  -                  one image from standard input\n"
    "options:\n"
    "  --recursive        also the images in folders below each folder\n"
    "  --template T[,T]   region templates (us, eu, br, ru); default none: any plausible plate\n"
    "  --settings FILE    the engine settings a server started with this config file uses\n"
    "                     (--template and --expanded still apply on top)\n"
    "  --config FILE      the engine's own config file (default: its built-in defaults)\n"
    "  --expanded         per-character confidences and alternative readings\n"
    "  --json             one JSON object per line and image:\n"
    "                     {\"file\":...,\"status\":S,\"result\":R,\"ms\":T}\n"
    "  --annotate DIR     also write each image read to DIR/<name>.png with its plates drawn\n"
    "                     (best plate green, others orange; standard input as stdin.png)\n"
    "  -h, --help         this text\n"
    "output, per image: <file>: <PLATE> <confidence> [x,y,w,h] for each plate, best first,\n"
    "  or <file>: no plate, or <file>: error <code> <meaning>\n"
    "exit status: 0 every image was read, 1 some image could not be read,\n"
    "  2 wrong command line, 3 the engine (or the --annotate folder) could not be set up\n";

namespace {

// Empty parts are dropped, so "us,,eu," gives "us" and "eu", and "" gives an empty list. Spaces
// are kept as part of a name.
std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

}  // namespace

bool parseCommandLine(int argc, char** argv, Options& o, std::string& why) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Inputs and options may be mixed in any order. After "--" a name such as "-x.jpg" is an
        // input too.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            o.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
            // Returns before the input checks, so "-h" alone succeeds with `inputs` empty; the
            // caller has to look at `help` first.
            return true;
        } else if (arg == "--recursive") {
            o.recursive = true;
        } else if (arg == "--expanded") {
            o.expanded = true;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--template" || arg == "--settings" || arg == "--config" || arg == "--annotate") {
            // The next argument is taken as the value whatever it looks like: "--template --json"
            // makes "--json" the template.
            if (i + 1 >= argc) {
                why = arg + " needs a value";
                return false;
            }
            const std::string value = argv[++i];
            if (arg == "--template") {
                // Recorded apart from the list, because `--template ""` leaves the list empty and
                // must still override the settings file.
                o.templatesGiven = true;
                o.templates = splitCommas(value);
            } else if (arg == "--settings") {
                o.settingsFile = value;
            } else if (arg == "--config") {
                // What remains after this is --annotate. An empty folder is refused there because
                // an empty annotateDir means no drawing.
                o.engineConfig = value;
            } else if (value.empty()) {
                why = "--annotate needs a folder";
                return false;
            } else {
                o.annotateDir = value;
            }
        } else {
            why = "unknown option " + printable(arg);
            return false;
        }
    }
    if (o.inputs.empty()) {
        why = "no image given";
        return false;
    }
    // Counts a "-" given after "--" as well.
    if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1) {
        why = "standard input (-) holds one image; give it once";
        return false;
    }
    return true;
}

}  // namespace kavrix_read
