// KavrixRead: reads the number plates in image files, folders or standard
// input through the recognition engine, without a server. One engine object
// reads every image in turn, as the server's single worker does.
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <iostream>

#include "Annotate.h"
#include "CommandLine.h"
#include "ConfigServer.h"
#include "EngineRun.h"
#include "Inputs.h"
#include "Output.h"
#include "Printable.h"
#include "Progress.h"

namespace kavrix_read {
namespace {

// Engine objects are never released (include/Kavrix.h). The one object is
// held here for the whole run, where a leak checker also sees it held.
KavrixObject heldEngine = nullptr;

// The settings record, from a server config file when one is given, with
// the command line's templates and --expanded on top.
bool settingsFor(const Options& o, KavrixSetting& settings) {
    if (!o.settingsFile.empty() && !engineSettingsFromFile(o.settingsFile, settings)) return false;
    if (o.templatesGiven) settings.templateCountries = o.templates;
    if (o.expanded) settings.expandedResult = true;
    return true;
}

// Reads one input and prints its lines, clearing the progress line first.
// Returns false when it failed.
bool readOne(KavrixObject engine, const Options& o, const Input& input, Progress& progress) {
    std::string bytes;
    std::string why;
    if (!readInput(input, bytes, why)) {
        progress.clear();
        std::cout << unreadLine(input.name, why, o.json) << std::flush;
        return false;
    }
    const Reading r = readImage(engine, bytes);
    // The text form also decides whether the image failed, whichever is printed.
    bool failed = false;
    const std::string text = textLines(input.name, r, failed);
    progress.clear();
    std::cout << (o.json ? jsonLine(input.name, r) : text) << std::flush;
    if (!failed && !o.annotateDir.empty() &&
        !writeAnnotated(bytes, r.result, annotationPath(o.annotateDir, input.name, input.standardInput), why)) {
        // The reason holds the PNG's path, made from the input's name.
        std::cerr << "KavrixRead: " << printable(input.name) << ": " << printable(why) << "\n";
        return false;
    }
    return !failed;
}

// Whatever reading one input throws (memory running out, a library's error)
// becomes that input's error line, and the inputs after it are still read.
bool readOneGuarded(KavrixObject engine, const Options& o, const Input& input, Progress& progress) {
    std::string why;
    try {
        return readOne(engine, o, input, progress);
    } catch (const std::exception& e) {
        why = std::string("unexpected failure: ") + e.what();
    } catch (...) {
        why = "unexpected failure";
    }
    progress.clear();
    std::cout << unreadLine(input.name, why, o.json) << std::flush;
    return false;
}

}  // namespace
}  // namespace kavrix_read

int main(int argc, char** argv) {
    using namespace kavrix_read;
    Options o;
    std::string why;
    if (!parseCommandLine(argc, argv, o, why)) {
        std::cerr << "KavrixRead: " << why << "\n" << usageText;
        return exitCommandLine;
    }
    if (o.help) {
        std::cout << usageText;
        return exitAllRead;
    }
    KavrixSetting settings;
    if (!settingsFor(o, settings)) {
        std::cerr << "KavrixRead: cannot take the settings from " << printable(o.settingsFile)
                  << ": a server would not start with it\n";
        return exitCannotSetUp;
    }
    std::error_code ec;
    if (!o.annotateDir.empty() && !std::filesystem::create_directories(o.annotateDir, ec) && ec) {
        std::cerr << "KavrixRead: cannot create " << printable(o.annotateDir) << ": " << ec.message() << "\n";
        return exitCannotSetUp;
    }
    if (!startEngine(o.engineConfig, settings, heldEngine, why)) {
        std::cerr << "KavrixRead: " << why << "\n";
        return exitCannotSetUp;
    }
    const std::vector<Input> inputs = listInputs(o.inputs, o.recursive);
    bool allRead = true;
    Progress progress(inputs.size(), inputs.size() > 1 && isatty(STDERR_FILENO));
    for (const Input& input : inputs) {
        if (!readOneGuarded(heldEngine, o, input, progress)) allRead = false;
        progress.step();
    }
    return allRead ? exitAllRead : exitSomeFailed;
}
