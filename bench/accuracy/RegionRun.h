// Drives one engine object over the images of one region, exactly as the
// server does: KavrixInit and KavrixSettings once, then per image
// kvxAddImage, kvxinference and kvxGetResultJSON on one thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Dataset.h"
#include "Kavrix.h"

namespace kavrix_bench {

struct RegionSetup {
    std::string engineConfig;            // empty: the engine's built-in defaults
    KavrixSetting settings;              // all but the two below
    std::vector<std::string> templates;  // KavrixSetting::templateCountries
    bool expandedResult = true;
};

// Runs the region and writes one JSON line per image to `out`, flushed as it
// goes so a crash loses only the image being read:
//   {"file","truth","code","ms","cpu_ms","noplate","located","overlap","top1","top10","elsewhere",
//    "vehicles_found","persons_found","plate_on_vehicle","readings","vehicles","persons"}
// where "readings" is the result's "plates" array (scored as in Scoring.h), "vehicles" and "persons"
// are the result's lists of those names when it has them (and the three counts before "readings"
// score them, see scoreObjects), and "ms"/"cpu_ms" are the
// wall and process CPU time of the three calls (CPU time counts the engine's
// own worker threads too). Returns the engine's code when the object cannot
// be created or configured, else 0.
int runRegion(const RegionSetup& setup, const std::vector<LabelledImage>& images,
              std::FILE* out);

}  // namespace kavrix_bench
