/*
 * Writes an image's result as one line of JSON and shrinks it when it exceeds a byte limit. Small
 * helpers build the entries and resultJson joins them. The fitting step works on its own copy,
 * writes the whole text again after each piece it drops and stops at the first version that fits.
 * Because it drops from the back, it relies on the lists being sorted best first.
 */
#include "ResultJson.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace kavrix {
namespace {

// ordered_json keeps the keys in the documented order.
using Json = nlohmann::ordered_json;

// Rounding happens in double: the float 0.93 widens to about 0.93000001, which would otherwise be
// printed with its stray digits.
double rounded(float confidence) { return std::round(double(confidence) * 10000.0) / 10000.0; }

Json plateJson(const PlateReading& p, bool expanded) {
    Json j = {
        {"text", p.text},
        {"confidence", rounded(p.confidence)},
        {"box", {{"x", p.x}, {"y", p.y}, {"width", p.width}, {"height", p.height}}},
        {"template", p.templateName},
    };
    // Index 0 is a real vehicle, so only negative values leave the key out.
    if (p.vehicle >= 0) j["vehicle"] = p.vehicle;
    if (p.remembered) {
        j["confirmed"] = p.confirmed;
        j["repeat"] = p.repeat;
        j["frames"] = p.frames;
        j["frameText"] = p.frameText;
    }
    if (expanded) {
        // An explicit array makes an empty list come out as []; a default Json value would be
        // written as null.
        Json chars = Json::array();
        for (const CharReading& c : p.chars) {
            chars.push_back({{"char", c.text}, {"confidence", rounded(c.confidence)}});
        }
        Json candidates = Json::array();
        for (const Candidate& c : p.candidates) {
            candidates.push_back({{"text", c.text}, {"confidence", rounded(c.confidence)}});
        }
        j["chars"] = std::move(chars);
        j["candidates"] = std::move(candidates);
    }
    return j;
}

Json boxJson(const ObjectSighting& o) {
    return {{"x", o.x}, {"y", o.y}, {"width", o.width}, {"height", o.height}};
}

Json vehiclesJson(const std::vector<ObjectSighting>& vehicles) {
    Json list = Json::array();
    for (const ObjectSighting& v : vehicles) {
        list.push_back({{"type", v.type}, {"confidence", rounded(v.confidence)}, {"box", boxJson(v)}});
    }
    return list;
}

Json personsJson(const std::vector<ObjectSighting>& persons) {
    Json list = Json::array();
    for (const ObjectSighting& p : persons) list.push_back({{"confidence", rounded(p.confidence)}, {"box", boxJson(p)}});
    return list;
}

}  // namespace

std::string resultJson(const ImageResult& result, bool expanded, bool truncated) {
    Json j;
    j["width"] = result.width;
    j["height"] = result.height;
    Json plates = Json::array();
    for (const PlateReading& p : result.plates) plates.push_back(plateJson(p, expanded));
    j["plates"] = std::move(plates);
    j["vehicles"] = vehiclesJson(result.vehicles);
    j["persons"] = personsJson(result.persons);
    // The marker adds 17 bytes, so a text one byte over the limit has to lose at least 18 before
    // it fits.
    if (truncated) j["truncated"] = true;
    // Text comes from the recognizer's dictionary, which is UTF-8; replace
    // rather than throw should a byte sequence ever be invalid.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string fittedResultJson(const ImageResult& result, bool expanded, std::size_t maxBytes) {
    std::string text = resultJson(result, expanded);
    // The limit counts the bytes of the text alone, without a terminating zero.
    if (text.size() <= maxBytes) return text;

    // Each step drops one piece and tries again; a result has a few dozen
    // plates at most, so the repeated writing costs little next to reading.
    ImageResult cut = result;
    // Each call also replaces `text`, so after a true result `text` is the version that fits,
    // marker included.
    auto fits = [&] {
        text = resultJson(cut, expanded, true);
        return text.size() <= maxBytes;
    };
    if (expanded) {
        // Reverse order starts at the lowest-ranked plate, so the best plate keeps its candidates
        // longest.
        for (auto p = cut.plates.rbegin(); p != cut.plates.rend(); ++p) {
            p->candidates.clear();
            if (fits()) return text;
        }
        for (auto p = cut.plates.rbegin(); p != cut.plates.rend(); ++p) {
            // The cleared lists are still written, as [], so the keys of an expanded plate stay
            // the same.
            p->chars.clear();
            if (fits()) return text;
        }
    }
    // Plates outrank the vehicles and persons around them.
    while (!cut.persons.empty()) {
        cut.persons.pop_back();
        if (fits()) return text;
    }
    while (!cut.vehicles.empty()) {
        cut.vehicles.pop_back();
        // Only the last vehicle goes, so the other indices stay valid. Going from three vehicles
        // to two, a plate with index 2 gets -1 while 0 and 1 stand. This must come before fits(),
        // or the text could point at a vehicle that is no longer listed.
        for (PlateReading& p : cut.plates) {
            if (p.vehicle >= int(cut.vehicles.size())) p.vehicle = -1;
        }
        if (fits()) return text;
    }
    while (!cut.plates.empty()) {
        cut.plates.pop_back();
        if (fits()) return text;
    }
    return fits() ? text : std::string();
}

}  // namespace kavrix
