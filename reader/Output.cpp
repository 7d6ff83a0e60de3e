/*
 * Formats the outcome of one image, either as text lines or as one JSON line. textLines parses the
 * engine's result and alone decides whether a reading failed, so its flag matters even when
 * jsonLine's text is the one printed. Names pass through printable in the text form and through
 * quoted in the JSON form.
 */
#include "Output.h"

#include <nlohmann/json.hpp>

#include "Printable.h"

namespace kavrix_read {

namespace {

using nlohmann::json;

// File names need not be UTF-8; a JSON text must be.
std::string quoted(const std::string& text) {
    // With the replace handler an invalid byte becomes U+FFFD; the default handler would throw.
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string number(const json& value) { return value.is_number() ? value.dump() : "?"; }

// Fields of the wrong kind print as "?": the line still shows what came.
json field(const json& object, const char* key) {
    // A const json must not be indexed with a missing key, so contains comes first. The null
    // returned instead can be passed in again: a plate without a box prints [?,?,?,?].
    return object.is_object() && object.contains(key) ? object[key] : json();
}

std::string plateLine(const std::string& name, const json& plate) {
    const json box = field(plate, "box");
    auto side = [&](const char* key) { return number(field(box, key)); };
    const json text = field(plate, "text");
    return name + ": " + (text.is_string() ? text.get<std::string>() : "?") + " " + number(field(plate, "confidence")) +
           " [" + side("x") + "," + side("y") + "," + side("width") + "," + side("height") + "]\n";
}

}  // namespace

std::string codeMeaning(int code) {
    using KAVRIX::KavrixErrors;
    switch (static_cast<KavrixErrors>(code)) {
        case KavrixErrors::KV_OBJECTNULL: return "no engine object";
        case KavrixErrors::KV_INFERENCEFAIL: return "unexpected failure inside the engine";
        case KavrixErrors::KV_CONFIGNOTFOUNDORDAMAGED: return "engine config missing or damaged";
        case KavrixErrors::KV_NOIMAGES: return "no image";
        case KavrixErrors::KV_ADDIMGCANNTDECODE: return "not an image the engine can decode";
        case KavrixErrors::KV_ADDIMGBUFFERFULL: return "image over the engine's pixel limit";
        case KavrixErrors::KV_OUTJSONBUFFERSMALL: return "result does not fit the result buffer";
        // textLines prints the number too, so unlisted codes can still be told apart.
        default: return "engine failure";
    }
}

std::string textLines(const std::string& fileName, const Reading& r, bool& failed) {
    const std::string name = printable(fileName);
    failed = false;
    if (r.code != 0) {
        failed = true;
        return name + ": error " + std::to_string(r.code) + " " + codeMeaning(r.code) + "\n";
    }
    // Text that does not parse gives a discarded value, not an exception. That is no object, so it
    // fails below like JSON of the wrong shape.
    const json result = json::parse(r.result, nullptr, false);
    if (!result.is_object() || !result.contains("plates") || !result["plates"].is_array()) {
        failed = true;
        return name + ": error unreadable result " + r.result + "\n";
    }
    const json& plates = result["plates"];
    if (plates.empty()) return name + ": no plate\n";
    std::string out;
    for (const json& plate : plates) {
        if (plate.is_object()) out += plateLine(name, plate);
    }
    return out;
}

std::string jsonLine(const std::string& name, const Reading& r) {
    std::string line = "{\"file\":" + quoted(name) + ",\"status\":" + std::to_string(r.code);
    if (!r.result.empty()) {
        // The text is checked, not rewritten: {"a":1} goes in as an object, {"a": cut short as a
        // string. A line break inside valid JSON would split the output line, so that is quoted as
        // well.
        const bool oneLineJson = r.result.find('\n') == std::string::npos &&
                                 !json::parse(r.result, nullptr, false).is_discarded();
        line += ",\"result\":" + (oneLineJson ? r.result : quoted(r.result));
    }
    return line + ",\"ms\":" + std::to_string(r.ms) + "}\n";
}

std::string unreadLine(const std::string& name, const std::string& why, bool asJson) {
    if (asJson) return "{\"file\":" + quoted(name) + ",\"error\":" + quoted(why) + "}\n";
    return printable(name) + ": error " + printable(why) + "\n";
}

}  // namespace kavrix_read
