// The pictures the page of misses shows for one photo, cut and drawn from the
// photo and embedded as JPEG data URIs.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dataset.h"

namespace kavrix_bench {

// Each a "data:image/jpeg;base64,..." URI, or empty.
struct MissPictures {
    // The whole photo, small, with the vehicles and persons the engine saw
    // drawn as the reader's --annotate draws them (thin blue and magenta
    // boxes with small labels), and over them the annotated plate in green,
    // the engine's first plate in red and its other plates in orange.
    std::string overview;
    // The annotated plate with some of its surroundings, enlarged when it is
    // small, with the engine's boxes that reach into it drawn the same way.
    std::string truthArea;
    // The engine's first plate the same way; only when its box does not hold
    // the annotated plate, since it then shows what was read instead.
    std::string firstPlateArea;
};

// All empty when the photo cannot be read or decoded. `plates` is the
// result's "plates" array and `sightings` an object with its "vehicles" and
// "persons" lists, such as the per-image record; any of them may be missing,
// empty or malformed.
MissPictures missPictures(const LabelledImage& photo, const nlohmann::ordered_json& plates,
                          const nlohmann::json& sightings);

// Standard base64 with padding.
std::string base64(const std::vector<unsigned char>& bytes);

}  // namespace kavrix_bench
