/*
 * Finds the labelled photos of a data folder and decides which of them a run uses. loadRegion
 * lists a region's .txt files, sorts them, keeps those whose position inSplit accepts, applies the
 * limit and only then has parseLabel read each one. Because the position in the sorted list
 * decides the split, adding or removing a label file can move later photos into other splits. The
 * photos themselves are not read here until a caller asks imageBytes for them.
 */
#include "Dataset.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace kavrix_bench {

std::vector<std::string> listRegions(const fs::path& dataDir) {
    std::vector<std::string> regions;
    std::error_code ec;
    // With the error_code form, a folder that cannot be opened yields an end iterator instead of
    // an exception, so the list stays empty.
    for (const auto& entry : fs::directory_iterator(dataDir, ec)) {
        if (entry.is_directory()) regions.push_back(entry.path().filename().string());
    }
    std::sort(regions.begin(), regions.end());
    return regions;
}

namespace {

// An empty field between two tabs is kept, but nothing is added after a final tab. A label line
// that stops at the tab after the height therefore has five fields and fails the count in
// parseLabel.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

bool parseLabel(const fs::path& labelFile, const std::string& region, LabelledImage& out,
                std::string& why) {
    std::ifstream in(labelFile);
    std::string line;
    if (!in || !std::getline(in, line)) {
        why = "cannot read " + labelFile.string();
        return false;
    }
    // getline strips only the newline, so a label saved with CRLF would otherwise carry the
    // carriage return into the plate text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields = splitTabs(line);
    if (fields.size() != 6 || fields[0].empty() || fields[5].empty()) {
        why = labelFile.string() + ": expected 6 tab-separated fields";
        return false;
    }
    out.region = region;
    out.image = labelFile.parent_path() / fields[0];
    out.truth = fields[5];
    try {
        // stoi throws both on text that starts with no number and on values beyond int; the catch
        // below turns either into a reason.
        out.box = Box{std::stoi(fields[1]), std::stoi(fields[2]), std::stoi(fields[3]),
                      std::stoi(fields[4])};
    } catch (const std::exception&) {
        why = labelFile.string() + ": the box is not four integers";
        return false;
    }
    if (!fs::is_regular_file(out.image)) {
        why = labelFile.string() + ": image " + out.image.string() + " is missing";
        return false;
    }
    return true;
}

// fold1 and fold2 are second names for tuning and validation, so splitName gives back "tuning" for
// a split that was named "fold1".
const std::map<std::string, Split>& splitsByName() {
    static const std::map<std::string, Split> splits = {
        {"all", Split::kAll}, {"validation", Split::kValidation}, {"training", Split::kTraining},
        {"tuning", Split::kTuning}, {"fold0", Split::kFold0}, {"fold1", Split::kTuning},
        {"fold2", Split::kValidation}};
    return splits;
}

}  // namespace

bool inSplit(size_t index, Split split) {
    switch (split) {
        case Split::kAll: return true;
        case Split::kValidation: return index % 3 == 2;
        case Split::kTraining: return index % 3 != 2;
        case Split::kTuning: return index % 3 == 1;
        case Split::kFold0: return index % 3 == 0;
    }
    return false;
}

bool splitNamed(const std::string& name, Split& split) {
    const auto it = splitsByName().find(name);
    if (it == splitsByName().end()) return false;
    split = it->second;
    return true;
}

std::string splitName(Split split) {
    switch (split) {
        case Split::kAll: return "all";
        case Split::kTraining: return "training";
        case Split::kValidation: return "validation";
        case Split::kTuning: return "tuning";
        case Split::kFold0: return "fold0";
    }
    return "";
}

std::string imageBytes(const LabelledImage& image) {
    if (!image.bytes.empty()) return image.bytes;
    std::ifstream in(image.image, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool loadRegion(const fs::path& dataDir, const std::string& region, Split split, size_t limit,
                std::vector<LabelledImage>& images, std::string& why) {
    std::vector<fs::path> labels;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dataDir / region, ec)) {
        if (entry.is_regular_file() && entry.path().extension() == ".txt") {
            labels.push_back(entry.path());
        }
    }
    if (ec) {
        why = "cannot list " + (dataDir / region).string() + ": " + ec.message();
        return false;
    }
    // Directory order is unspecified; sorting is what gives a label the same number on every run.
    std::sort(labels.begin(), labels.end());
    std::vector<fs::path> chosen;
    for (size_t i = 0; i < labels.size(); ++i) {
        if (inSplit(i, split)) chosen.push_back(labels[i]);
    }
    labels.swap(chosen);
    // The limit counts photos of the split, not of the region: with ten labels, validation and a
    // limit of 2, positions 2, 5 and 8 are chosen and 2 and 5 remain.
    if (limit > 0 && labels.size() > limit) labels.resize(limit);
    for (const fs::path& label : labels) {
        LabelledImage image;
        if (!parseLabel(label, region, image, why)) return false;
        images.push_back(std::move(image));
    }
    return true;
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

}  // namespace kavrix_bench
