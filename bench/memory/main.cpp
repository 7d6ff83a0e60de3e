// kavrix_frame_memory: what the frame memory (setting `mem`) gains on a
// camera's sequence of frames. The labelled photos are stills, so each one is
// made into a short approach: frames that zoom in on the annotated plate
// (the vehicle coming closer), each with motion blur, noise, a small shift
// and JPEG compression; the other photos of the region pass as other vehicles
// between the sequences. One engine object reads them all in order, through
// the five functions, as a server's worker would. See bench/README.md.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ConfigServer.h"
#include "Dataset.h"
#include "EngineCalls.h"
#include "Kavrix.h"
#include "Scoring.h"

namespace fs = std::filesystem;
using kavrix_bench::LabelledImage;
using nlohmann::json;

namespace {

const char kUsage[] =
    "usage: kavrix_frame_memory [options]\n"
    "  --data DIR        labelled images, one subfolder per region (default " KAVRIX_PLATES_DIR ")\n"
    "  --regions A,B     only these subfolders (default: all)\n"
    "  --limit N         at most N photos per region, first by name (default: all)\n"
    "  --frames K        frames per approach, 2..12 (default 5)\n"
    "  --config PATH     engine config file (default: built-in defaults)\n"
    "  --settings FILE   engine settings of a server started with FILE (default: the\n"
    "                    settings record's); mem is turned on, memoryNumberFrames and\n"
    "                    memoryNumberRepeat come from the file\n"
    "  --records FILE    write one JSON line per approach: every frame from its start to\n"
    "                    the next approach's, with each plate's reading and marks\n"
    "  --trace           print every frame's plates on the error stream\n";

// The camera's picture size: every frame has it, as a fixed camera's do.
const cv::Size frameSize(1280, 720);

struct Options {
    fs::path dataDir = KAVRIX_PLATES_DIR;
    std::vector<std::string> regions;
    size_t limit = 0;
    int frames = 5;
    std::string engineConfig;
    std::string settingsFile;
    std::string recordsFile;
    bool trace = false;
};

bool parseArgs(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--trace") {
            o.trace = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--data") o.dataDir = value;
        else if (arg == "--regions") o.regions = kavrix_bench::splitCommas(value);
        else if (arg == "--limit") o.limit = std::stoul(value);
        else if (arg == "--frames") o.frames = std::stoi(value);
        else if (arg == "--config") o.engineConfig = value;
        else if (arg == "--settings") o.settingsFile = value;
        else if (arg == "--records") o.recordsFile = value;
        else return false;
    }
    return o.frames >= 2 && o.frames <= 12;
}

// One frame as the camera would send it, and where the annotated plate's
// centre lies in it.
struct Frame {
    std::string jpeg;
    cv::Point2f plateCentre;
    std::string truth;
    bool target = false;  // part of the approach being measured
};

// The scale at which the photo fits the frame.
double fitScale(const cv::Mat& photo) {
    return std::min(double(frameSize.width) / photo.cols, double(frameSize.height) / photo.rows);
}

cv::Point2f plateCentre(const LabelledImage& label) {
    return {label.box.x + label.box.width / 2.0f, label.box.y + label.box.height / 2.0f};
}

// The photo seen at `scale` times the size that fits the frame, with the
// point `centre` of the photo at the frame's centre; blurred along a random
// direction, noised, shifted a little and JPEG-compressed.
Frame renderFrame(const cv::Mat& photo, const LabelledImage& label, double scale, cv::Point2f centre,
                  std::mt19937& rng) {
    const double s = fitScale(photo) * scale;
    std::uniform_real_distribution<double> shift(-0.015, 0.015);
    const double tx = frameSize.width / 2.0 - s * centre.x + shift(rng) * frameSize.width;
    const double ty = frameSize.height / 2.0 - s * centre.y + shift(rng) * frameSize.height;
    cv::Mat m = (cv::Mat_<double>(2, 3) << s, 0, tx, 0, s, ty);
    cv::Mat out;
    cv::warpAffine(photo, out, m, frameSize, cv::INTER_AREA, cv::BORDER_CONSTANT, cv::Scalar(90, 90, 90));

    // Motion blur: a line kernel 3-9 pixels long, mostly along the road.
    std::uniform_int_distribution<int> length(3, 9);
    std::uniform_real_distribution<double> angle(-25, 25);
    const int len = length(rng);
    cv::Mat kernel = cv::Mat::zeros(len, len, CV_32F);
    const double a = angle(rng) * CV_PI / 180;
    cv::line(kernel, cv::Point2d(len / 2.0 - std::cos(a) * len / 2, len / 2.0 - std::sin(a) * len / 2),
             cv::Point2d(len / 2.0 + std::cos(a) * len / 2, len / 2.0 + std::sin(a) * len / 2), cv::Scalar(1));
    kernel /= std::max(1.0, cv::sum(kernel)[0]);
    cv::filter2D(out, out, -1, kernel);

    std::uniform_real_distribution<double> sigma(2, 7);
    cv::Mat noise(out.size(), CV_16SC3);
    cv::randn(noise, 0, sigma(rng));
    cv::Mat noisy;
    out.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(out, CV_8UC3);

    std::uniform_int_distribution<int> quality(45, 85);
    std::vector<unsigned char> bytes;
    cv::imencode(".jpg", out, bytes, {cv::IMWRITE_JPEG_QUALITY, quality(rng)});
    Frame f;
    f.jpeg.assign(bytes.begin(), bytes.end());
    const cv::Point2f plate = plateCentre(label);
    f.plateCentre = cv::Point2f(float(s * plate.x + tx), float(s * plate.y + ty));
    f.truth = kavrix_bench::normalizePlate(label.truth);
    return f;
}

// The approach to one photo's plate: from 0.6 of the photo's fitted size
// (farther away than the photo was taken) to where the plate is about 350
// pixels wide (at most 3 times), the view moving from the photo's centre
// onto the plate.
std::vector<Frame> approach(const cv::Mat& photo, const LabelledImage& label, int frames, std::mt19937& rng) {
    const double last = std::clamp(350.0 / (label.box.width * fitScale(photo)), 1.0, 3.0);
    const cv::Point2f middle(photo.cols / 2.0f, photo.rows / 2.0f);
    const cv::Point2f plate = plateCentre(label);
    std::vector<Frame> out;
    for (int k = 0; k < frames; ++k) {
        const double t = double(k) / (frames - 1);
        const double scale = 0.6 + t * (last - 0.6);
        // Once zoomed in, the view must follow the plate or lose it.
        const float follow = float(std::min(1.0, t * 1.5));
        Frame f = renderFrame(photo, label, scale, middle + (plate - middle) * follow, rng);
        f.target = true;
        out.push_back(std::move(f));
    }
    return out;
}

// The plate of a result at the annotated plate's centre, or null.
const json* plateAt(const json& result, cv::Point2f centre) {
    for (const json& p : result["plates"]) {
        const json& b = p["box"];
        cv::Rect2f box(b["x"].get<float>(), b["y"].get<float>(), b["width"].get<float>(), b["height"].get<float>());
        if (box.contains(centre)) return &p;
    }
    return nullptr;
}

struct Tally {
    int sequences = 0, targetFrames = 0;
    int singleRight = 0;       // target frames whose own reading is right
    int memoryRight = 0;       // target frames whose `text` is right
    int confirmedRight = 0;    // sequences confirmed with the right text
    int confirmedWrong = 0;    // sequences confirmed with a wrong text
    int firstReadRight = 0;    // sequences whose first reading at the plate was right
    int framesToConfirm = 0;   // summed over confirmed sequences
    int ownAtConfirm = 0;      // confirmed sequences whose confirming frame's own reading is right
    int confirmations = 0;     // every confirmed plate in every frame
    int wrongConfirmations = 0;  // confirmed at an annotated plate with another text
    int otherConfirmations = 0;  // confirmed away from the annotated plate
    int errors = 0;

    void add(const Tally& t) {
        sequences += t.sequences, targetFrames += t.targetFrames, singleRight += t.singleRight;
        memoryRight += t.memoryRight, confirmedRight += t.confirmedRight, confirmedWrong += t.confirmedWrong;
        firstReadRight += t.firstReadRight, framesToConfirm += t.framesToConfirm;
        ownAtConfirm += t.ownAtConfirm;
        confirmations += t.confirmations, wrongConfirmations += t.wrongConfirmations;
        otherConfirmations += t.otherConfirmations, errors += t.errors;
    }
};

double pct(int n, int d) { return d ? 100.0 * n / d : 0.0; }

void printRow(const char* name, const Tally& t) {
    const int confirmedSeq = t.confirmedRight + t.confirmedWrong;
    std::printf("%-4s %4d %6d  %6.1f  %6.1f   %6.1f  %6.1f  %5.2f  %6.1f %6.1f  %4d %4d (%4.2f %%) %4d  %d\n", name,
                t.sequences, t.targetFrames, pct(t.singleRight, t.targetFrames), pct(t.memoryRight, t.targetFrames),
                pct(t.firstReadRight, t.sequences), pct(t.confirmedRight, t.sequences),
                confirmedSeq ? double(t.framesToConfirm) / confirmedSeq : 0.0, pct(t.ownAtConfirm, confirmedSeq),
                pct(t.confirmedRight, confirmedSeq), t.confirmations,
                t.wrongConfirmations, pct(t.wrongConfirmations, t.confirmations), t.otherConfirmations, t.errors);
}

// Reads one frame; false when a call failed.
bool readFrame(KavrixObject engine, const Frame& f, json& result) {
    std::string text;
    if (runEngineJob(engine, f.jpeg, text) != 0) return false;
    result = json::parse(text, nullptr, false);
    return result.is_object();
}

// Where one approach starts in a region's frames, and the photo it is made of.
struct ApproachStart {
    size_t frame;
    std::string photo;  // file name in the region's folder
};

// The frames of a region in camera order: each photo's approach, with
// another photo of the region passing as another vehicle after it, and
// every third approach interrupted once by one.
std::vector<Frame> regionSequence(const std::vector<LabelledImage>& images, int frames,
                                  std::vector<ApproachStart>& starts) {
    std::mt19937 rng(20261218);
    std::vector<Frame> all;
    auto load = [](const LabelledImage& l) { return cv::imread(l.image.string(), cv::IMREAD_COLOR); };
    for (size_t i = 0; i < images.size(); ++i) {
        const cv::Mat photo = load(images[i]);
        if (photo.empty()) continue;
        const LabelledImage& otherLabel = images[(i + images.size() / 2 + 1) % images.size()];
        const cv::Mat other = load(otherLabel);
        const bool passing = !other.empty() && images.size() > 1;
        const auto passBy = [&] {
            all.push_back(renderFrame(other, otherLabel, 1.0, cv::Point2f(other.cols / 2.0f, other.rows / 2.0f), rng));
        };
        std::vector<Frame> seq = approach(photo, images[i], frames, rng);
        starts.push_back({all.size(), images[i].image.filename().string()});
        for (size_t k = 0; k < seq.size(); ++k) {
            if (passing && i % 3 == 0 && k == seq.size() / 2) passBy();
            all.push_back(std::move(seq[k]));
        }
        if (passing) passBy();
    }
    return all;
}

// One frame as the records file keeps it: enough of each plate to replay the
// memory's decisions offline (bench/memory/choose_floor.py).
json frameRecord(const Frame& f, const json* result, const json* at) {
    json r{{"target", f.target}, {"truth", f.truth}, {"at", -1}, {"plates", json::array()}};
    if (!result) {
        r["error"] = true;
        return r;
    }
    for (const json& q : (*result)["plates"]) {
        if (&q == at) r["at"] = r["plates"].size();
        json chars = json::array();
        for (const json& c : q.value("chars", json::array())) chars.push_back(c["confidence"]);
        json candidates = json::array();
        for (const json& c : q.value("candidates", json::array())) candidates.push_back({c["text"], c["confidence"]});
        const json& b = q["box"];
        r["plates"].push_back({{"text", q["text"]}, {"frameText", q["frameText"]}, {"frames", q["frames"]},
                               {"confirmed", q["confirmed"]}, {"repeat", q["repeat"]},
                               {"confidence", q["confidence"]}, {"chars", std::move(chars)},
                               {"candidates", std::move(candidates)},
                               {"width", b["width"]}, {"height", b["height"]}});
    }
    return r;
}

// Reads a region's frames in order and counts; with `records`, writes one
// line per approach there.
Tally runRegion(KavrixObject engine, const std::string& region, const std::vector<Frame>& frames,
                const std::vector<ApproachStart>& starts, bool trace, std::ostream* records) {
    Tally t;
    t.sequences = static_cast<int>(starts.size());
    size_t next = 0;  // index into starts of the next sequence
    bool confirmedInSeq = false, readInSeq = false;
    int frameInSeq = 0;
    json record;
    auto flush = [&] {
        if (records && !record.is_null()) *records << record.dump() << "\n";
        record = nullptr;
    };
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (next < starts.size() && i == starts[next].frame) {
            flush();
            record = {{"region", region}, {"photo", starts[next].photo}, {"frames", json::array()}};
            ++next;
            confirmedInSeq = readInSeq = false;
            frameInSeq = 0;
        }
        if (f.target) ++frameInSeq;
        json result;
        if (!readFrame(engine, f, result)) {
            ++t.errors;
            if (records) record["frames"].push_back(frameRecord(f, nullptr, nullptr));
            continue;
        }
        const json* p = plateAt(result, f.plateCentre);
        if (records) record["frames"].push_back(frameRecord(f, &result, p));
        if (trace) {
            std::cerr << (f.target ? "frame " : "other ") << f.truth << (p ? " at plate " : " missed ");
            for (const json& q : result["plates"]) std::cerr << " " << q.dump();
            std::cerr << "\n";
        }
        for (const json& q : result["plates"]) {
            if (!q.value("confirmed", false)) continue;
            ++t.confirmations;
            if (&q != p) ++t.otherConfirmations;
            else if (q["text"] != f.truth) ++t.wrongConfirmations;
        }
        if (!f.target) continue;
        ++t.targetFrames;
        if (!p) continue;
        const bool ownRight = (*p)["frameText"] == f.truth;
        t.singleRight += ownRight;
        t.memoryRight += (*p)["text"] == f.truth;
        if (!readInSeq) t.firstReadRight += ownRight;
        readInSeq = true;
        if ((*p)["confirmed"] == true && !confirmedInSeq) {
            confirmedInSeq = true;
            ((*p)["text"] == f.truth ? t.confirmedRight : t.confirmedWrong)++;
            t.framesToConfirm += frameInSeq;
            t.ownAtConfirm += ownRight;
        }
    }
    flush();
    return t;
}

}  // namespace

// Engine objects are never released (include/Kavrix.h). The one object is
// held here for the whole run, where a leak checker also sees it held (not
// in the unnamed namespace: the compiler could then keep it in a register).
KavrixObject heldEngine = nullptr;

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) {
        std::cerr << kUsage;
        return 2;
    }
    KavrixSetting settings;
    if (!o.settingsFile.empty() && !engineSettingsFromFile(o.settingsFile, settings)) {
        std::cerr << "kavrix_frame_memory: a server would not start with " << o.settingsFile << "\n";
        return 3;
    }
    settings.mem = true;
    // The records need each plate's character confidences; the memory's
    // decisions do not depend on how much of the result is written.
    if (!o.recordsFile.empty()) settings.expandedResult = true;
    std::ofstream records;
    if (!o.recordsFile.empty()) {
        const fs::path folder = fs::path(o.recordsFile).parent_path();
        std::error_code ignored;  // a folder that cannot be made shows as the file that cannot be written
        if (!folder.empty()) fs::create_directories(folder, ignored);
        records.open(o.recordsFile);
        if (!records) {
            std::cerr << "kavrix_frame_memory: cannot write " << o.recordsFile << "\n";
            return 3;
        }
    }
    if (o.regions.empty()) o.regions = kavrix_bench::listRegions(o.dataDir);
    if (o.regions.empty()) {
        std::cerr << "kavrix_frame_memory: no labelled photos in " << o.dataDir << "\n";
        return 3;
    }
    std::vector<char> path(o.engineConfig.begin(), o.engineConfig.end());
    path.push_back('\0');
    int error = 0;
    heldEngine = KavrixInit(path.data(), &error);
    KavrixObject engine = heldEngine;
    if (!engine || error) {
        std::cerr << "kavrix_frame_memory: KavrixInit failed with " << error << "\n";
        return 3;
    }
    std::printf("frames per approach %d, memoryNumberFrames %d, memoryNumberRepeat %d, settings %s\n", o.frames,
                settings.memoryNumberFrames, settings.memoryNumberRepeat,
                o.settingsFile.empty() ? "(defaults)" : o.settingsFile.c_str());
    std::printf("%-4s %4s %6s  %6s  %6s   %6s  %6s  %5s  %6s %6s  %4s %4s %9s %4s  %s\n", "", "seq", "frames",
                "single", "memory", "first", "confd", "after", "own@c", "text@c", "conf", "wrong", "", "else",
                "errors");
    Tally all;
    for (const std::string& region : o.regions) {
        std::vector<LabelledImage> images;
        std::string why;
        if (!kavrix_bench::loadRegion(o.dataDir, region, kavrix_bench::Split::kAll, o.limit, images, why)) {
            std::cerr << "kavrix_frame_memory: " << why << "\n";
            return 3;
        }
        settings.templateCountries = {region};
        // Off and on again: each region starts with an empty memory.
        KavrixSetting off = settings;
        off.mem = false;
        if (!KavrixSettings(engine, off) || !KavrixSettings(engine, settings)) return 3;
        std::vector<ApproachStart> starts;
        const std::vector<Frame> frames = regionSequence(images, o.frames, starts);
        const Tally t = runRegion(engine, region, frames, starts, o.trace, records.is_open() ? &records : nullptr);
        printRow(region.c_str(), t);
        all.add(t);
    }
    printRow("all", all);
    std::printf(
        "single/memory: top-1 of the approach frames, own reading / text after the memory; first: top-1 of each\n"
        "approach's first reading at the plate; confd: approaches confirmed with the right text; after: frames\n"
        "to that confirmation; own@c/text@c: top-1 of the confirming frame's own reading / of the confirmed text,\n"
        "over the approaches confirmed; conf: confirmations in all frames, wrong: at an annotated plate with\n"
        "another text, else: away from the annotated plate (other vehicles, other text)\n");
    return all.errors ? 1 : 0;
}
