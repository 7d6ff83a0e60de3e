/*
 * Judges an engine result against the annotated plate in two independent ways: by text, with both
 * sides normalized, and by the position of the boxes. scorePlates handles the plates and
 * scoreObjects the vehicles and persons; both get their boxes through plateBox. JSON types are
 * checked before values are read, so an entry of the wrong shape counts as no match instead of
 * throwing.
 */
#include "Scoring.h"

#include <algorithm>
#include <cmath>

namespace kavrix_bench {

std::string normalizePlate(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '-') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

namespace {

// `want` must already be normalized, since only the item's text is normalized here.
bool textIs(const nlohmann::ordered_json& item, const std::string& want) {
    if (!item.is_object()) return false;
    auto text = item.find("text");
    return text != item.end() && text->is_string() &&
           normalizePlate(text->get<std::string>()) == want;
}

double overlap(const Box& a, const Box& b) {
    const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    // Both sides are tested because two negative extents would multiply to a positive area. Boxes
    // that merely touch do not overlap.
    if (w <= 0 || h <= 0) return 0;
    const double both = w * h;
    // Two 100x40 boxes shifted by 50 pixels share 2000, which gives 2000 / (4000 + 4000 - 2000),
    // about 0.33.
    return both / (double(a.width) * a.height + double(b.width) * b.height - both);
}

bool containsPoint(const Box& box, double x, double y) {
    return box.x <= x && x <= box.x + box.width && box.y <= y && y <= box.y + box.height;
}

}  // namespace

// Also used for vehicle entries, which keep their box under the same key. `box` is written only on
// success, so a failed call leaves the caller's value as it was.
bool plateBox(const nlohmann::ordered_json& plate, Box& box) {
    if (!plate.is_object() || !plate.contains("box")) return false;
    const auto& b = plate["box"];
    int v[4];
    int* out = v;
    // The keys are read in the order in which Box is filled below.
    for (const char* key : {"x", "y", "width", "height"}) {
        if (!b.is_object() || !b.contains(key) || !b[key].is_number()) return false;
        // The result comes from whichever engine is measured: a number no
        // int holds would be undefined to convert, and is no pixel anyway.
        const double value = b[key].get<double>();
        // Written as a negated comparison so that NaN is refused too.
        if (!(std::abs(value) <= double(1 << 30))) return false;
        *out++ = static_cast<int>(value);
    }
    box = Box{v[0], v[1], v[2], v[3]};
    return true;
}

bool locates(const nlohmann::ordered_json& plate, const Box& truth) {
    Box box;
    return plateBox(plate, box) &&
           containsPoint(box, truth.x + truth.width / 2.0, truth.y + truth.height / 2.0);
}

double bestOverlap(const nlohmann::ordered_json& plates, const Box& truth) {
    double best = 0;
    Box box;
    for (const auto& plate : plates) {
        if (plateBox(plate, box)) best = std::max(best, overlap(box, truth));
    }
    return best;
}

bool scoreObjects(const nlohmann::ordered_json& result, const LabelledImage& truth, ObjectScore& score) {
    // Reset first, so a score object used again carries nothing over, even when the result has no
    // vehicle list.
    score = ObjectScore{};
    if (!result.is_object() || !result.contains("vehicles") || !result["vehicles"].is_array()) return false;
    const auto& vehicles = result["vehicles"];
    score.vehicles = static_cast<int>(vehicles.size());
    if (result.contains("persons") && result["persons"].is_array()) {
        score.persons = static_cast<int>(result["persons"].size());
    }
    const Box& p = truth.box;
    const double plateArea = double(p.width) * p.height;
    Box v;
    for (const auto& vehicle : vehicles) {
        if (!plateBox(vehicle, v)) continue;
        const double w = std::min(p.x + p.width, v.x + v.width) - std::max(p.x, v.x);
        const double h = std::min(p.y + p.height, v.y + v.height) - std::max(p.y, v.y);
        // The share is taken of the plate's area, not of the union, because a vehicle is far
        // larger than its plate. A 120x40 plate has 4800 pixels and needs 3840 inside one vehicle:
        // 100 of its columns suffice (4000), 90 do not (3600).
        score.plateOnVehicle = score.plateOnVehicle || (w > 0 && h > 0 && w * h >= 0.8 * plateArea);
    }
    return true;
}

Score scorePlates(const nlohmann::ordered_json& plates, const LabelledImage& truth) {
    Score score;
    if (!plates.is_array() || plates.empty()) {
        score.noPlate = true;
        return score;
    }
    for (const auto& plate : plates) {
        const bool here = locates(plate, truth.box);
        score.located = score.located || here;
        // A plate without a usable box locates nothing, so it counts as elsewhere.
        score.elsewhere += here ? 0 : 1;
    }
    const std::string want = normalizePlate(truth.truth);
    // Text alone decides: the first plate can be right here even if its box lies away from the
    // annotated one.
    score.top1 = textIs(plates.front(), want);
    score.top10 = score.top1;
    for (const auto& plate : plates) score.top10 = score.top10 || textIs(plate, want);
    const auto& first = plates.front();
    // Only the first plate's candidates are searched; later plates count by their own text.
    if (first.is_object() && first.contains("candidates") && first["candidates"].is_array()) {
        for (const auto& candidate : first["candidates"]) {
            score.top10 = score.top10 || textIs(candidate, want);
        }
    }
    return score;
}

}  // namespace kavrix_bench
