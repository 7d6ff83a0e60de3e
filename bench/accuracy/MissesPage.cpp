/*
 * Writes one self-contained HTML page that explains each photo the engine did not read right.
 * writeMissesPage matches records to labelled photos by "region/file name", has missKind sort each
 * into one outcome, counts the outcomes and lets missSection build a section for all but the hits.
 * A section joins the pictures from missPictures with a table of readings and the first plate's
 * characters. Records are JSON whose fields may be absent, so the small helpers check a field's
 * type before reading it and fall back to an empty text or a dash.
 */
#include "MissesPage.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <map>

#include "MissPictures.h"
#include "Scoring.h"

namespace kavrix_bench {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Characters read with less confidence than this are marked on the page.
constexpr double unsureChar = 0.8;
// Further plates are summed up in one "and N more" row.
constexpr size_t shownPlates = 5;
// Candidates past this number are left out of the cell without a note.
constexpr size_t shownCandidates = 5;

// The legend classes g, r and o have to keep the hues of the box colours in MissPictures.cpp, or
// the legend would no longer describe the pictures.
const char style[] = R"(<style>
body { font: 14px sans-serif; margin: 1em 2em; color: #222; }
table { border-collapse: collapse; }
td, th { border: 1px solid #ccc; padding: 2px 6px; text-align: left; vertical-align: top; }
section { border-top: 2px solid #888; padding: 0.5em 0 1em; }
h2 { font-size: 16px; margin: 0.3em 0; }
.kind { background: #fde2c8; padding: 1px 6px; border-radius: 3px; font-weight: normal; }
.pictures { display: flex; gap: 12px; align-items: flex-start; flex-wrap: wrap; }
figure { margin: 0; } figcaption { font-size: 12px; color: #555; }
.plate { font: bold 18px monospace; letter-spacing: 1px; }
mark { background: #f99; }
.chars span { display: inline-block; text-align: center; font: 16px monospace; padding: 1px 3px; margin: 1px; border: 1px solid #ccc; }
.chars span small { display: block; font-size: 10px; color: #555; }
.chars span.unsure { background: #fdd; border-color: #d66; }
.truth-candidate { font-weight: bold; color: #070; }
.legend b.g { color: #0a0; } .legend b.r { color: #d00; } .legend b.o { color: #e80; }
.legend b.v { color: #00a0ff; } .legend b.m { color: #f0f; }
</style>
)";

// Works byte by byte in a single pass, so an ampersand it has just written is not escaped again.
// The replaced characters are all ASCII, which leaves multi-byte UTF-8 text intact. Quotes are
// included because the result is also used inside an attribute.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The record's "readings" (the result's plates); empty when it has none.
ordered_json platesOf(const json& record) {
    // The result is an array in either case, so callers can ask for its size and elements without
    // a type check. The copy to ordered_json is needed because missPictures and the helpers here
    // take that type.
    return record.contains("readings") && record["readings"].is_array() ? ordered_json(record["readings"]) : ordered_json::array();
}

std::string textOf(const ordered_json& item) {
    return item.is_object() && item.contains("text") && item["text"].is_string() ? item["text"].get<std::string>()
                                                                                  : std::string();
}

// Gives three decimals, so 0.98765 shows as 0.988, and a dash when the value is missing or not a
// number.
std::string number(const ordered_json& item, const char* key) {
    if (!item.is_object() || !item.contains(key) || !item[key].is_number()) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", item[key].get<double>());
    return text;
}

// The reading in the compared form, with the characters that differ from the
// truth at the same place marked.
std::string markedReading(const std::string& reading, const std::string& truth) {
    // Only the reading is normalized here; truth must already be in that form. The comparison is
    // by position, with no alignment: AB1234 against ABC1234 matches at A and B, and then every
    // later character is marked. Characters beyond the truth's end are marked too, while a reading
    // that merely stops early, such as ABC12, shows no mark.
    const std::string read = normalizePlate(reading);
    std::string out;
    for (size_t i = 0; i < read.size(); ++i) {
        const std::string c = escaped(read.substr(i, 1));
        out += i < truth.size() && truth[i] == read[i] ? c : "<mark>" + c + "</mark>";
    }
    return out.empty() ? "<i>(empty)</i>" : out;
}

// Expects truth already normalized. A candidate is compared in normalized form but displayed as
// the engine gave it, so a highlighted one may differ from the truth in its spelling.
std::string candidatesCell(const ordered_json& plate, const std::string& truth) {
    if (!plate.is_object() || !plate.contains("candidates") || !plate["candidates"].is_array()) return "";
    std::string out;
    size_t shown = 0;
    for (const auto& candidate : plate["candidates"]) {
        // The counter is compared before it is raised, so the loop leaves on meeting the sixth
        // candidate, after five have been added.
        if (shown++ == shownCandidates) break;
        const std::string text = textOf(candidate);
        const bool right = normalizePlate(text) == truth;
        out += std::string(out.empty() ? "" : ", ") + (right ? "<span class=\"truth-candidate\">" : "<span>") +
               escaped(text) + " " + number(candidate, "confidence") + "</span>";
    }
    return out;
}

std::string readingsTable(const ordered_json& plates, const LabelledImage& photo) {
    // Normalized once here for both markedReading and candidatesCell, which rely on receiving it
    // that way.
    const std::string truth = normalizePlate(photo.truth);
    std::string out =
        "<table><tr><th>#</th><th>read</th><th>confidence</th><th>on the plate</th><th>first candidates</th></tr>\n";
    for (size_t i = 0; i < plates.size() && i < shownPlates; ++i) {
        out += "<tr><td>" + std::to_string(i + 1) + "</td><td class=\"plate\">" +
               markedReading(textOf(plates[i]), truth) + "</td><td>" + number(plates[i], "confidence") + "</td><td>" +
               (locates(plates[i], photo.box) ? "yes" : "no") + "</td><td>" + candidatesCell(plates[i], truth) +
               "</td></tr>\n";
    }
    if (plates.size() > shownPlates) {
        out += "<tr><td colspan=\"5\">and " + std::to_string(plates.size() - shownPlates) + " more</td></tr>\n";
    }
    return out + "</table>\n";
}

// The first plate's characters with their confidences, the unsure ones marked.
std::string charsRow(const ordered_json& plates) {
    // The order of these tests matters: indexing a constant JSON array or object at a missing
    // element is undefined, so emptiness and presence are checked before each access.
    if (plates.empty() || !plates[0].is_object() || !plates[0].contains("chars") || !plates[0]["chars"].is_array())
        return "";
    std::string out = "<p class=\"chars\">first plate by character: ";
    for (const auto& c : plates[0]["chars"]) {
        // A character without a numeric confidence is not marked as unsure; it shows a dash
        // beneath it instead.
        const bool unsure = c.is_object() && c.contains("confidence") && c["confidence"].is_number() &&
                            c["confidence"].get<double>() < unsureChar;
        const std::string symbol = c.is_object() && c.contains("char") && c["char"].is_string()
                                       ? c["char"].get<std::string>()
                                       : "?";
        out += std::string(unsure ? "<span class=\"unsure\">" : "<span>") + escaped(symbol) + "<small>" +
               number(c, "confidence") + "</small></span>";
    }
    return out + "</p>\n";
}

// An empty URI yields no figure at all, which is how the picture of the first plate disappears
// when that plate does hold the annotated one. The caption goes into the markup unescaped, so it
// must be a plain literal like those missSection passes.
std::string figure(const std::string& uri, const char* caption) {
    if (uri.empty()) return "";
    return "<figure><img src=\"" + uri + "\" alt=\"" + caption + "\"><figcaption>" + caption +
           "</figcaption></figure>\n";
}

std::string kindLabel(MissKind kind, const json& record) {
    // dump() accepts any JSON type, so a code of 3 gives "error 3" and an unexpected type still
    // prints.
    if (kind == MissKind::kError && record.contains("code")) {
        return std::string(missKindText(kind)) + " " + record["code"].dump();
    }
    return missKindText(kind);
}

std::string missSection(const json& record, const LabelledImage& photo, MissKind kind) {
    const ordered_json plates = platesOf(record);
    // The record itself serves as the sightings object, since its "vehicles" and "persons" lists
    // are what missPictures looks for.
    const MissPictures pictures = missPictures(photo, plates, record);
    const std::string file = record.value("file", "");
    std::string out = "<section id=\"" + escaped(file) + "\"><h2>" + escaped(file) + " <span class=\"kind\">" +
                      escaped(kindLabel(kind, record)) + "</span></h2>\n";
    out += "<div class=\"pictures\">\n" + figure(pictures.overview, "photo") +
           figure(pictures.truthArea, "annotated plate") +
           figure(pictures.firstPlateArea, "engine's first plate") + "</div>\n";
    if (pictures.overview.empty()) out += "<p>The photo could not be decoded for pictures.</p>\n";
    out += "<p>truth <span class=\"plate\">" + escaped(photo.truth) + "</span></p>\n";
    if (!plates.empty()) out += readingsTable(plates, photo) + charsRow(plates);
    return out + "</section>\n";
}

}  // namespace

// The tests run from the most to the least decisive, and the first match wins. A crash outranks
// any other field, and top1 makes a hit without a look at the boxes. A wrong first plate outranks
// top10, so a record with located and top10 set is still kOtherFirst when its first plate lies
// elsewhere. Absent fields take their defaults: a record with none of them ends as kNotLocated.
// The record must be a JSON object, because value() throws on anything else.
MissKind missKind(const json& record, const Box& truth) {
    if (record.contains("crash")) return MissKind::kCrash;
    if (record.value("code", 0) != 0) return MissKind::kError;
    if (record.value("top1", false)) return MissKind::kHit;
    if (record.value("noplate", false)) return MissKind::kNoPlate;
    if (!record.value("located", false)) return MissKind::kNotLocated;
    const ordered_json plates = platesOf(record);
    if (!plates.empty() && !locates(plates[0], truth)) return MissKind::kOtherFirst;
    return record.value("top10", false) ? MissKind::kInCandidates : MissKind::kMisread;
}

// These texts serve both as section labels and as the rows of the count table.
const char* missKindText(MissKind kind) {
    switch (kind) {
        case MissKind::kCrash: return "the engine process died";
        case MissKind::kError: return "error";
        case MissKind::kNoPlate: return "no plate read";
        case MissKind::kNotLocated: return "plate not found, other text read";
        case MissKind::kOtherFirst: return "plate found, other text ranked first";
        case MissKind::kInCandidates: return "misread, the truth is among the candidates";
        case MissKind::kMisread: return "misread";
        case MissKind::kHit: return "read right";
    }
    return "";
}

bool writeMissesPage(const std::filesystem::path& file, const std::vector<LabelledImage>& images,
                     const std::vector<json>& records, const std::string& heading, std::string& why) {
    std::map<std::string, const LabelledImage*> photos;
    // The key must be built just like a record's "file" value. The map holds pointers into images,
    // which stays unchanged while the page is built; if two images share a key, the later one
    // wins.
    for (const auto& image : images) photos[image.region + "/" + image.image.filename().string()] = &image;
    // Indexed by the enum's value, so kHit has to remain the highest MissKind for the array to
    // have room for every kind.
    std::array<size_t, static_cast<size_t>(MissKind::kHit) + 1> counts{};
    std::string sections;
    for (const auto& record : records) {
        auto photo = photos.find(record.value("file", ""));
        // A record without a labelled photo is left out of the counts as well, so the total in the
        // heading covers matched records only.
        if (photo == photos.end()) continue;
        const MissKind kind = missKind(record, photo->second->box);
        ++counts[static_cast<size_t>(kind)];
        if (kind != MissKind::kHit) sections += missSection(record, *photo->second, kind);
    }
    size_t total = 0;
    for (size_t count : counts) total += count;
    const size_t misses = total - counts[static_cast<size_t>(MissKind::kHit)];
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Kavrix misses</title>\n" +
                       std::string(style) + "</head><body>\n<h1>Misses: " + std::to_string(misses) + " of " +
                       std::to_string(total) + " photos</h1>\n<p>" + escaped(heading) + "</p>\n<table>\n";
    // Every kind gets a row, including hits and those with a count of zero.
    for (size_t k = 0; k < counts.size(); ++k) {
        page += "<tr><td>" + std::string(missKindText(static_cast<MissKind>(k))) + "</td><td>" +
                std::to_string(counts[k]) + "</td></tr>\n";
    }
    page += "</table>\n<p class=\"legend\">Boxes: <b class=\"g\">green</b> the annotated plate, <b class=\"r\">red</b> "
            "the engine's first plate, <b class=\"o\">orange</b> its other plates; thin <b class=\"v\">blue</b> the "
            "vehicles and <b class=\"m\">magenta</b> the persons it saw. Marked characters differ from the truth at "
            "that place.</p>\n" +
            sections + "</body></html>\n";
    std::ofstream out(file, std::ios::binary);
    out << page;
    // Closing flushes the buffered text, so a failure such as a full disk may show only now;
    // testing the stream earlier could miss it.
    out.close();
    if (!out) {
        why = "cannot write " + file.string();
        return false;
    }
    return true;
}

}  // namespace kavrix_bench
