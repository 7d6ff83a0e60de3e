// How one engine result is judged against the annotated plate.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kavrix_bench {

// The form plates are compared in: ASCII letters upper-cased, spaces and
// dashes removed ("ab-12 3" -> "AB123"). Anything else is kept, so a reading
// with a stray symbol stays a miss.
std::string normalizePlate(const std::string& text);

struct Score {
    bool noPlate = false;  // the result lists no plate at all
    bool top1 = false;     // the first plate's text is the truth
    // The truth is among the first plate's candidates or any plate's text:
    // what a site could still recover by tuning or by a second look.
    bool top10 = false;
};

// Scores the "plates" array of an engine result. A malformed array (missing
// or non-string texts) scores as a miss rather than failing the run.
Score scorePlates(const nlohmann::ordered_json& plates, const std::string& truth);

}  // namespace kavrix_bench
