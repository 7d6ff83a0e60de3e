// kavrix_accuracy: reads the labelled plate photos through the engine library
// and prints how many it reads right and how long it takes, per region and
// overall. See bench/README.md.
//
// Each region runs in a forked child with its own engine object. Engine
// objects are never released, so running the regions in one process would
// stack their models up; a child per region keeps the peak memory that of
// one engine (as in the server), and an engine crash costs one image instead
// of the run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dataset.h"
#include "EdgeCut.h"
#include "MissesPage.h"
#include "RegionRun.h"
#include "ConfigServer.h"
#include "Report.h"

namespace fs = std::filesystem;
using kavrix_bench::LabelledImage;
using kavrix_bench::RegionSetup;
using kavrix_bench::splitCommas;

namespace {

// Goes to standard output for --help and to standard error after a bad command line. The default
// data folder is pasted in at compile time, so KAVRIX_PLATES_DIR has to be a string literal.
const char kUsage[] =
    "usage: kavrix_accuracy [options]\n"
    "  --data DIR            labelled images, one subfolder per region\n"
    "                        (default: the build's KAVRIX_PLATES, " KAVRIX_PLATES_DIR ")\n"
    "  --regions A,B         only these subfolders (default: all)\n"
    "  --template REGION=T   templates for a subfolder, comma-separated; empty for none\n"
    "                        (default: the subfolder's own name, e.g. us -> \"us\")\n"
    "  --no-template         no template for any subfolder\n"
    "  --config PATH         engine config file (default: the engine's built-in defaults)\n"
    "  --settings FILE       give the engine the settings (confidence, plate size, symbol\n"
    "                        counts) a server started with this config file gives it;\n"
    "                        \"\" for the defaults of the settings record (the default)\n"
    "  --no-expanded         leave expandedResult off (top-10 then sees only plate texts)\n"
    "  --split S             all (the default), validation (every third photo of each region\n"
    "                        in name order: number % 3 == 2, never trained on), training\n"
    "                        or tuning (number % 3 == 1, a part of training; see train/);\n"
    "                        fold0, fold1, fold2: number % 3 == 0, 1, 2 (cross-validation)\n"
    "  --limit N             at most N images per region, for quick runs\n"
    "  --edge-cut F          read each photo cut around its plate, the image edge running\n"
    "                        through the plate F of its size in from one side (left, right,\n"
    "                        top, bottom in turn; 0 <= F < 0.5, 0: touching the edge)\n"
    "  --out FILE            per-image JSON lines (default: bench/out/accuracy.jsonl);\n"
    "                        the page of misses, misses.html, is written beside it\n";

// The initial values are a full run: all regions, all photos, each region with its own name as
// template. An empty regions list is filled from the data folder in main, and a limit of 0 means
// no limit.
struct Options {
    fs::path dataDir = KAVRIX_PLATES_DIR;
    fs::path outFile = fs::path(KAVRIX_SOURCE_DIR) / "bench" / "out" / "accuracy.jsonl";
    std::vector<std::string> regions;
    // A region that is present with an empty list runs without a template; a region that is absent
    // gets its own name. The two must not be confused.
    std::map<std::string, std::vector<std::string>> templates;
    bool noTemplate = false;
    std::string engineConfig;
    std::string settingsFile;
    bool expanded = true;
    size_t limit = 0;
    double edgeCut = -1;  // below 0: the photos as they are
    kavrix_bench::Split split = kavrix_bench::Split::kAll;
};

// Returns false with a message for an unknown option or a missing value.
bool parseOptions(int argc, char** argv, Options& o, std::string& why) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--no-template") {
            o.noTemplate = true;
            continue;
        }
        if (arg == "--no-expanded") {
            o.expanded = false;
            continue;
        }
        // Sorts out unknown names before a value is taken, which is why the last branch below can
        // be a plain else for --out. A new option with a value needs an entry here and its own
        // branch, or it would be taken as the output file.
        static const char* const withValue[] = {"--data", "--regions", "--template",
                                                "--config", "--settings", "--limit", "--out", "--split",
                                                "--edge-cut"};
        if (std::find(std::begin(withValue), std::end(withValue), arg) == std::end(withValue)) {
            why = "unknown option " + arg;
            return false;
        }
        // Has to come before value(), which steps to the next argument without checking that there
        // is one.
        if (i + 1 >= argc) {
            why = arg + " needs a value";
            return false;
        }
        // Moves i on, so it may be called just once per option; branches that need the text twice
        // keep it in a variable.
        auto value = [&]() { return std::string(argv[++i]); };
        if (arg == "--data") {
            o.dataDir = value();
        } else if (arg == "--regions") {
            o.regions = splitCommas(value());
        } else if (arg == "--template") {
            const std::string v = value();
            const size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                why = "--template wants REGION=T[,T...], got " + v;
                return false;
            }
            // Everything after the first '=' is the template list: "eu=a,b" gives region eu the
            // templates a and b. Naming a region again replaces its earlier list.
            o.templates[v.substr(0, eq)] = splitCommas(v.substr(eq + 1));
        } else if (arg == "--config") {
            o.engineConfig = value();
        } else if (arg == "--settings") {
            o.settingsFile = value();
        } else if (arg == "--limit") {
            o.limit = std::strtoul(value().c_str(), nullptr, 10);
        } else if (arg == "--edge-cut") {
            const std::string v = value();
            char* end = nullptr;
            o.edgeCut = std::strtod(v.c_str(), &end);
            // Refuses text without a number, a number with something after it such as "0.2x", and
            // values outside the range. The range test is written as a negation so that "nan" is
            // refused too: both comparisons are false for it.
            if (end == v.c_str() || *end != '\0' || !(o.edgeCut >= 0 && o.edgeCut < 0.5)) {
                why = "--edge-cut wants a fraction from 0 up to 0.5, got " + v;
                return false;
            }
        } else if (arg == "--split") {
            const std::string v = value();
            if (!kavrix_bench::splitNamed(v, o.split)) {
                why = "--split wants all, validation, training, tuning, fold0, fold1 or fold2, got " + v;
                return false;
            }
        } else {
            o.outFile = value();
        }
    }
    return true;
}

// --no-template wins over any --template, whatever their order on the command line; next comes an
// explicit entry, and last the folder's own name.
std::vector<std::string> templatesFor(const Options& o, const std::string& region) {
    if (o.noTemplate) return {};
    auto it = o.templates.find(region);
    return it != o.templates.end() ? it->second : std::vector<std::string>{region};
}

// For messages only: "(none)" stands for an empty list and is not a template name.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ",") + p;
    return out.empty() ? "(none)" : out;
}

// Opens the per-image records file, creating any folders above it that are
// missing. A bare file name has no folder to create.
bool openRecords(const fs::path& file, std::ofstream& out, std::string& why) {
    std::error_code ec;
    // With an error code passed in, a failure does not throw but skips the open below and ends in
    // the message. Folders that already exist are not an error.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    if (!ec) {
        // A stream does not say why it failed to open, so the reason is taken from errno. It is
        // cleared first, or an error left by an earlier call could be reported; if it stays 0, the
        // message goes out without a reason.
        errno = 0;
        out.open(file);
        if (out) return true;
        if (errno != 0) ec.assign(errno, std::generic_category());
    }
    why = "cannot write " + file.string() + (ec ? ": " + ec.message() : "");
    return false;
}

// How a child ended, as its parent sees it: exit status 0, another exit status, death by a signal,
// or no child at all because pipe or fork failed. Only kCrashed leads to another attempt.
enum class ChildEnd { kDone, kSetupFailed, kCrashed, kNoProcess };

// Runs `images` in a child process with a fresh engine object, appending the
// records it sends to `records` and `jsonl` as they arrive.
ChildEnd runChild(const RegionSetup& setup, const std::vector<LabelledImage>& images,
                  std::vector<nlohmann::json>& records, std::ofstream& jsonl) {
    int fds[2];
    if (pipe(fds) != 0) return ChildEnd::kNoProcess;
    // Empties the stdio buffers before the fork; the child would otherwise inherit the pending
    // text and could print it a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return ChildEnd::kNoProcess;
    if (pid == 0) {
        close(fds[0]);
        std::FILE* out = fdopen(fds[1], "w");
        const int code = kavrix_bench::runRegion(setup, images, out);
        // Pushes out the records still in the buffer. _Exit below does not do that on this
        // platform, so the last ones would be lost.
        std::fclose(out);
        if (code != 0) std::fprintf(stderr, "KavrixInit/KavrixSettings failed with code %d\n", code);
        // Leaves without running destructors or exit handlers. The child holds a copy of jsonl
        // with whatever the parent had not yet written, and a normal exit would write that to the
        // file again.
        std::_Exit(code == 0 ? 0 : 2);
    }
    // The parent must give up its write end: as long as it is open, the pipe never reports its end
    // and the loop below would wait forever after the child is gone.
    close(fds[1]);
    std::FILE* in = fdopen(fds[0], "r");
    char* line = nullptr;
    size_t capacity = 0;
    // Reads until the child closes the pipe, and only then waits for it. The other way round, a
    // child that filled the pipe would block on writing while the parent blocked on waiting.
    while (getline(&line, &capacity, in) > 0) {
        jsonl << line;
        nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        // A line cut short by a crash does not parse and is not counted, so its image is taken as
        // the one that crashed.
        if (!record.is_discarded()) records.push_back(std::move(record));
    }
    std::free(line);
    std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    // The signal is checked first because the exit status has a meaning only for a process that
    // ended by itself.
    if (WIFSIGNALED(status)) return ChildEnd::kCrashed;
    return WEXITSTATUS(status) == 0 ? ChildEnd::kDone : ChildEnd::kSetupFailed;
}

// Runs one region. When the engine kills its process, the image it was on is
// recorded as a crash and a new process carries on after it, so one bad photo
// costs one miss instead of the rest of the region. Returns false when the
// engine cannot be set up or no process can be started; `crashes` counts the
// images that killed the engine.
bool runRegionRecovering(const RegionSetup& setup, const std::vector<LabelledImage>& images,
                         std::vector<nlohmann::json>& records, std::ofstream& jsonl,
                         size_t& crashes) {
    // Index of the first image not yet dealt with. With no images, no child is started and the
    // region counts as a success.
    size_t next = 0;
    while (next < images.size()) {
        const std::vector<LabelledImage> rest(images.begin() + next, images.end());
        const size_t before = records.size();
        const ChildEnd end = runChild(setup, rest, records, jsonl);
        if (end == ChildEnd::kSetupFailed || end == ChildEnd::kNoProcess) return false;
        // Relies on the child sending one record per image, in order. If ten images go in and
        // three records come back before the crash, next becomes 3, image 3 is recorded as the
        // crash, and the next child starts at image 4.
        next += records.size() - before;
        if (end == ChildEnd::kDone) break;
        const LabelledImage& culprit = images[next++];
        // The ordered type keeps file, truth and crash in this order in the output file. The list
        // of records holds the plain type, so the text is parsed again for it.
        nlohmann::ordered_json crash = {
            {"file", culprit.region + "/" + culprit.image.filename().string()},
            {"truth", culprit.truth},
            {"crash", "the engine process died"},
        };
        jsonl << crash.dump() << "\n";
        records.push_back(nlohmann::json::parse(crash.dump()));
        ++crashes;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::string why;
    // Looked at only as the first argument, and before parseOptions, which would refuse it as
    // unknown.
    if (argc > 1 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
        std::cout << kUsage;
        return 0;
    }
    if (!parseOptions(argc, argv, o, why)) {
        std::cerr << "kavrix_accuracy: " << why << "\n" << kUsage;
        return 1;
    }
    o.dataDir = o.dataDir.lexically_normal();
    if (!fs::is_directory(o.dataDir)) {
        std::cerr << "kavrix_accuracy: no plate photos at " << o.dataDir.string()
                  << "; pass --data DIR, or configure the build with -DKAVRIX_PLATES=DIR\n";
        return 1;
    }
    if (o.regions.empty()) o.regions = kavrix_bench::listRegions(o.dataDir);
    if (o.regions.empty()) {
        std::cerr << "kavrix_accuracy: no region folders in " << o.dataDir.string() << "\n";
        return 1;
    }
    std::ofstream jsonl;
    // Opened before any engine work, so a path that cannot be written ends the run at once instead
    // of after the last region. Opening empties an existing file, so earlier records under that
    // name are gone even if this run then fails.
    if (!openRecords(o.outFile, jsonl, why)) {
        std::cerr << "kavrix_accuracy: " << why << "\n";
        return 1;
    }

    // Templates and expandedResult are then chosen per region.
    KavrixSetting settings;
    if (!o.settingsFile.empty() && !engineSettingsFromFile(o.settingsFile, settings)) {
        std::cerr << "kavrix_accuracy: a server would not start with " << o.settingsFile << "\n";
        return 1;
    }
    std::printf("data %s, engine config %s, expanded result %s\n", o.dataDir.c_str(),
                o.engineConfig.empty() ? "(defaults)" : o.engineConfig.c_str(),
                o.expanded ? "on" : "off");
    std::printf("settings %s: detectConfThresh %.2f, minPlate %dx%d, symbols %d..%d, vehicles %.2f, persons %.2f\n",
                o.settingsFile.empty() ? "(defaults)" : o.settingsFile.c_str(),
                settings.detectConfThresh, settings.minPlateWidth, settings.minPlateHeight,
                settings.minSymbolsPlate, settings.maxSymbolsPlate, settings.detectConfVehicle, settings.detectConfPerson);
    if (o.edgeCut >= 0) {
        std::printf("photos cut around the plate, the image edge %.0f %% of the plate in "
                    "(left, right, top, bottom in turn)\n", o.edgeCut * 100);
    }
    std::vector<std::pair<std::string, std::vector<nlohmann::json>>> results;
    std::vector<nlohmann::json> all;
    std::vector<LabelledImage> allImages;
    // A crash does not stop the other regions, but it is remembered for the exit status.
    bool failed = false;
    for (const std::string& region : o.regions) {
        std::vector<LabelledImage> images;
        // The cut is made only after a successful load and only if asked for; edgeCut is negative
        // by default, as 0 is a valid cut. Either step leaves its reason in `why`.
        if (!kavrix_bench::loadRegion(o.dataDir, region, o.split, o.limit, images, why) ||
            (o.edgeCut >= 0 && !kavrix_bench::cutAtEdges(images, o.edgeCut, why))) {
            std::cerr << "kavrix_accuracy: " << why << "\n";
            return 1;
        }
        const RegionSetup setup{o.engineConfig, settings, templatesFor(o, region), o.expanded};
        const std::string splitNote =
            o.split == kavrix_bench::Split::kAll ? "" : " (" + kavrix_bench::splitName(o.split) + " split)";
        std::printf("%s: %zu images%s, template %s\n", region.c_str(), images.size(), splitNote.c_str(),
                    joined(setup.templates).c_str());
        std::vector<nlohmann::json> records;
        size_t crashes = 0;
        // Unlike a crash, a failed setup ends the whole run, and no table is printed.
        if (!runRegionRecovering(setup, images, records, jsonl, crashes)) {
            std::fprintf(stderr, "kavrix_accuracy: %s: the engine could not be set up\n",
                         region.c_str());
            return 1;
        }
        if (crashes > 0) {
            std::fprintf(stderr, "kavrix_accuracy: %s: the engine crashed on %zu images (see \"crash\" in %s)\n",
                         region.c_str(), crashes, o.outFile.c_str());
            failed = true;
        }
        // Copies into the overall list before the records are moved into `results` below; after
        // the move they could no longer be relied on. Images and records are appended region by
        // region in the same order.
        all.insert(all.end(), records.begin(), records.end());
        allImages.insert(allImages.end(), images.begin(), images.end());
        results.emplace_back(region, std::move(records));
    }

    std::printf("\n");
    kavrix_bench::printTableHeader();
    for (const auto& [region, records] : results) {
        kavrix_bench::printTableRow(region, kavrix_bench::summarize(records));
    }
    // Summed up from the single images, not averaged over the regions, so large regions weigh
    // more: 90 right of 100 and 5 of 10 make 95 of 110, not the mean of 90 % and 50 %.
    kavrix_bench::printTableRow("overall", kavrix_bench::summarize(all));
    std::printf("\nvehicles and persons (plate in vehicle: of the plates read right)\n");
    kavrix_bench::printObjectsHeader();
    for (const auto& [region, records] : results) {
        kavrix_bench::printObjectsRow(region, kavrix_bench::summarize(records));
    }
    // Not "overall": scripts pick the plates table's overall row by that name.
    kavrix_bench::printObjectsRow("all", kavrix_bench::summarize(all));

    rusage usage{};
    // For children this gives the peak of the largest one, not a sum, and covers only those that
    // have been waited for, as runChild does. Linux reports it in kilobytes, hence the division by
    // 1024.
    getrusage(RUSAGE_CHILDREN, &usage);
    std::printf("\npeak RSS of one engine process (largest region): %.0f MB\n",
                usage.ru_maxrss / 1024.0);
    std::printf("per-image records: %s\n", o.outFile.c_str());
    // For a bare output file name the parent path is empty, and the page lands in the current
    // folder like the records.
    const fs::path page = o.outFile.parent_path() / "misses.html";
    const std::string heading = "data " + o.dataDir.string() + ", settings " +
                                (o.settingsFile.empty() ? "(defaults)" : o.settingsFile) + ", engine config " +
                                (o.engineConfig.empty() ? "(defaults)" : o.engineConfig);
    if (!kavrix_bench::writeMissesPage(page, allImages, all, heading, why)) {
        std::cerr << "kavrix_accuracy: " << why << "\n";
        return 1;
    }
    std::printf("page of misses: %s\n", page.c_str());
    // The full report is printed even after crashes; the status of 1 lets a calling script notice
    // them.
    return failed ? 1 : 0;
}
