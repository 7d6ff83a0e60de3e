// kavrix_cascade: how often each costly step of the recognition cascade runs
// on the labelled photos (the full detector pass, the second read, the
// fallback reader, the second cuts that confirm a doubtful reading in its
// place), and how often the plate detector's boxes alone were read sure
// enough that no text detector ran, per region, with the region's own
// template. It builds the engine object directly, not through the library,
// because these counts are not part of what the five functions give.
//
//   kavrix_cascade [--data DIR] [--config ENGINE_CONFIG] [--settings SERVER_CONFIG]
//                  [--split all|validation|training|tuning]
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "ConfigServer.h"
#include "Dataset.h"
#include "Engine.h"

namespace {

struct Options {
    std::string data = KAVRIX_PLATES_DIR, config, settings;
    kavrix_bench::Split split = kavrix_bench::Split::kAll;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--data") {
            o.data = value;
        } else if (arg == "--config") {
            o.config = value;
        } else if (arg == "--settings") {
            o.settings = value;
        } else if (arg == "--split") {
            if (!kavrix_bench::splitNamed(value, o.split)) return false;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

double share(long part, long whole) { return whole > 0 ? 100.0 * part / whole : 0; }

// Reads a region's photos with a fresh engine and prints its counts.
bool runRegion(const Options& o, const KavrixSetting& base, const std::string& region) {
    std::vector<kavrix_bench::LabelledImage> images;
    std::string why;
    if (!kavrix_bench::loadRegion(o.data, region, o.split, 0, images, why)) {
        std::cerr << "kavrix_cascade: " << why << "\n";
        return false;
    }
    kavrix::Code code;
    std::unique_ptr<kavrix::Engine> engine = kavrix::Engine::create(o.config, &code);
    KavrixSetting settings = base;
    settings.templateCountries = {region};
    if (!engine || !engine->applySettings(settings)) return false;
    for (const kavrix_bench::LabelledImage& image : images) {
        const std::string bytes = kavrix_bench::imageBytes(image);
        if (engine->addImage(bytes.data(), static_cast<long>(bytes.size())) == kavrix::Code::KV_OK) {
            engine->infer();
        }
    }
    const kavrix::CascadeCounts& c = engine->cascadeCounts();
    const auto perImage = [&](long n) { return c.images ? double(n) / c.images : 0.0; };
    std::printf("%-6s %6ld %10.1f %% %9.1f %% %9.1f %% %9.2f %11.1f %% %13.1f %% %12.2f %12.2f\n", region.c_str(),
                c.images, share(c.plateBoxHits, c.images), share(c.fullPasses, c.images),
                share(c.finePasses, c.images), perImage(c.lines), share(c.secondReads, c.lines),
                share(c.fallbackReads, c.lines), perImage(c.fallbackReads), perImage(c.recuts));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::cerr << "usage: kavrix_cascade [--data DIR] [--config ENGINE_CONFIG] [--settings SERVER_CONFIG]"
                     " [--split all|validation|training|tuning]\n";
        return 2;
    }
    KavrixSetting settings;
    if (!o.settings.empty() && !engineSettingsFromFile(o.settings, settings)) {
        std::cerr << "kavrix_cascade: a server would not start with " << o.settings << "\n";
        return 1;
    }
    std::printf("engine config %s, settings %s\n", o.config.empty() ? "(defaults)" : o.config.c_str(),
                o.settings.empty() ? "(defaults)" : o.settings.c_str());
    std::printf("region images  plate boxes  full pass  fine pass  lines/img  second read  fallback read  fallbacks/img"
                "  recuts/img\n");
    for (const std::string& region : kavrix_bench::listRegions(o.data)) {
        if (!runRegion(o, settings, region)) return 1;
    }
    return 0;
}
