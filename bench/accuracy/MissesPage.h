// The page of misses: one static HTML file that shows, for every photo the
// engine did not read right, the photo with the plates, vehicles and persons
// the engine found, the plate area cut from it, the truth and the engine's
// best readings, so a person sees at a glance why it was missed.
// Pictures are embedded as data URIs and nothing is fetched or run, so the
// file can be mailed or opened from any folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Dataset.h"

namespace kavrix_bench {

// Why a photo was missed, in the order the page counts them. A photo read
// right is kHit and not on the page.
enum class MissKind { kCrash, kError, kNoPlate, kNotLocated, kOtherFirst, kInCandidates, kMisread, kHit };

// Sorts a per-image record (RegionRun.h) of the photo whose annotated plate
// is `truth` into a kind. "Other first" means the plate was found but another
// plate's box is ranked first.
MissKind missKind(const nlohmann::json& record, const Box& truth);

// A short description of a kind, as the page shows it.
const char* missKindText(MissKind kind);

// Writes the page for `records`, each matched to its photo in `images` by its
// "file" field (region/name). A photo that cannot be decoded is listed
// without pictures. Returns false with the reason when the file cannot be
// written.
bool writeMissesPage(const std::filesystem::path& file, const std::vector<LabelledImage>& images,
                     const std::vector<nlohmann::json>& records, const std::string& heading, std::string& why);

}  // namespace kavrix_bench
