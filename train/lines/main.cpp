// kavrix_detector_lines: the text lines the engine's detector passes find in
// each photo, and the plate cut the trained plate reader is shown for each,
// so the reader can be trained on what the engine will really give it.
//
//   kavrix_detector_lines --out DIR [--config ENGINE_CONFIG] IMAGE...
//
// Writes DIR/lines.jsonl, one record per line and pass, and the cuts as PNG
// files beside it. Both passes run on every photo (the engine runs the full
// one only when the quick one finds no sure plate, but either may show the
// reader a plate). Exit status 0, or 1 with one line on the error stream.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Detector.h"
#include "EngineConfig.h"
#include "PlateReader.h"
#include "PlateTextReader.h"
#include "TorchRuntime.h"

namespace {

namespace fs = std::filesystem;
using kavrix::TextRegion;

struct Pass {
    const char* name;
    std::unique_ptr<kavrix::Detector> detector;
};

struct Options {
    std::string out, config;
    std::vector<std::string> images;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--out" || arg == "--config") && i + 1 < argc) {
            (arg == "--out" ? o.out : o.config) = argv[++i];
        } else {
            o.images.push_back(arg);
        }
    }
    return !o.out.empty() && !o.images.empty();
}

std::vector<Pass> passes(const kavrix::EngineConfig& c) {
    std::vector<Pass> out;
    if (auto quick = kavrix::configuredDetector(c, c.quickDetectorWidth, c.quickDetectorHeight)) {
        out.push_back({"quick", std::move(quick)});
    }
    out.push_back({"full", kavrix::configuredDetector(c, c.detectorWidth, c.detectorHeight)});
    return out;
}

nlohmann::json record(const std::string& image, const char* pass, const TextRegion& r, const std::string& cut) {
    const cv::Rect b = r.box.boundingRect();
    return {{"image", image},
            {"pass", pass},
            {"cut", cut},
            {"box", {b.x, b.y, b.width, b.height}},
            {"center", {r.box.center.x, r.box.center.y}},
            {"size", {r.box.size.width, r.box.size.height}},
            {"angle", r.box.angle},
            {"score", r.score}};
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::cerr << "usage: kavrix_detector_lines --out DIR [--config ENGINE_CONFIG] IMAGE...\n";
        return 1;
    }
    kavrix::EngineConfig config;
    std::string why;
    // The runtime the engine would choose: the cuts are the engine's either way.
    if (!kavrix::loadEngineConfig(o.config, kavrix::bestRuntime, config, why) ||
        !kavrix::modelFilesReadable(config, why)) {
        std::cerr << "kavrix_detector_lines: " << why << "\n";
        return 1;
    }
    cv::setNumThreads(config.threads);
    std::vector<Pass> all = passes(config);
    fs::create_directories(o.out);
    std::ofstream manifest(fs::path(o.out) / "lines.jsonl");
    int cuts = 0;
    for (const std::string& image : o.images) {
        const cv::Mat bgr = cv::imread(image, cv::IMREAD_COLOR);
        if (bgr.empty()) {
            std::cerr << "kavrix_detector_lines: cannot read " << image << "\n";
            return 1;
        }
        for (Pass& p : all) {
            for (const TextRegion& r : kavrix::linesToRead(p.detector->detect(bgr), config.maxRegions)) {
                const std::string name = "cut" + std::to_string(cuts++) + ".png";
                const cv::RotatedRect read = kavrix::boxToRead(r.box, bgr.size());
                cv::imwrite((fs::path(o.out) / name).string(), kavrix::plateCut(bgr, read, 1.f));
                manifest << record(image, p.name, r, name).dump() << "\n";
            }
        }
    }
    manifest.flush();
    if (!manifest) {
        std::cerr << "kavrix_detector_lines: cannot write " << o.out << "/lines.jsonl\n";
        return 1;
    }
    std::cout << "kavrix_detector_lines: " << cuts << " lines from " << o.images.size() << " photos in "
              << o.out << "\n";
    return 0;
}
