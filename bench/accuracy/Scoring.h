// How one engine result is judged against the annotated plate.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "Dataset.h"

namespace kavrix_bench {

// The form plates are compared in: ASCII letters upper-cased, spaces and
// dashes removed ("ab-12 3" -> "AB123"). Anything else is kept, so a reading
// with a stray symbol stays a miss.
std::string normalizePlate(const std::string& text);

// The largest overlap between the annotated plate and any plate box of the
// result, as intersection over union; 0 when no box overlaps. Tells how
// tightly the boxes fit, which "located" leaves aside.
double bestOverlap(const nlohmann::ordered_json& plates, const Box& truth);

// The box of a plate of a result; false when it has none, or one without
// all four numbers.
bool plateBox(const nlohmann::ordered_json& plate, Box& box);

// Whether a plate of a result has a box that contains the centre of the
// annotated plate; false when it has no usable box.
bool locates(const nlohmann::ordered_json& plate, const Box& truth);

struct Score {
    bool noPlate = false;  // the result lists no plate at all
    // Some plate box contains the centre of the annotated plate: the plate
    // was found, whatever was read. A box may include the plate's frame or
    // state name and still count.
    bool located = false;
    bool top1 = false;     // the first plate's text is the truth
    // The truth is among the first plate's candidates or any plate's text:
    // what a site could still recover by tuning or by a second look.
    bool top10 = false;
    // Plates whose box does not contain the annotated plate's centre: the
    // plate of another car in the photo (only one is annotated), or text
    // taken for a plate. An upper bound on the false plates.
    int elsewhere = 0;
};

// What the result says of the vehicles and persons around the plate.
struct ObjectScore {
    int vehicles = 0;
    int persons = 0;
    // The annotated plate lies inside a listed vehicle's box (at least 80 %
    // of its area, the engine's own rule for tying a plate to a vehicle).
    bool plateOnVehicle = false;
};

// Scores the "vehicles" and "persons" lists of an engine result; false when
// the result has no "vehicles" list (an engine that does not look for
// vehicles). Entries without a usable box count as vehicles that hold no
// plate.
bool scoreObjects(const nlohmann::ordered_json& result, const LabelledImage& truth, ObjectScore& score);

// Scores the "plates" array of an engine result. A malformed array (missing
// or non-string texts, missing boxes) scores as a miss rather than failing
// the run.
Score scorePlates(const nlohmann::ordered_json& plates, const LabelledImage& truth);

}  // namespace kavrix_bench
