// The labelled image folders the benchmark reads: one subfolder per plate
// region, and beside each image a NAME.txt with one tab-separated line
// "<image file> <x> <y> <width> <height> <PLATE TEXT>".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kavrix_bench {

struct Box {
    int x = 0, y = 0, width = 0, height = 0;  // pixels, (x, y) the top-left corner
};

struct LabelledImage {
    std::string region;            // subfolder name, e.g. "us"
    std::filesystem::path image;   // full path of the photo
    Box box;                       // annotated plate
    std::string truth;             // annotated plate text
    // The photo's bytes when it was made in memory (EdgeCut.h); empty: the
    // file at `image` is read.
    std::string bytes;
};

// The non-empty items of a comma-separated list, as the benchmarks'
// "--regions us,eu" gives region names.
std::vector<std::string> splitCommas(const std::string& text);

// Names of the region subfolders of dataDir, sorted. Empty when dataDir is not
// a folder.
std::vector<std::string> listRegions(const std::filesystem::path& dataDir);

// Which photos of a region are read. The project's trained models hold back
// every third photo of each region: numbering the label files of a region
// from 0 in name order, those with number % 3 == 2 are the validation split
// (train/split.py makes the same choice), never trained on. Those with
// number % 3 == 1 are the tuning photos: part of the training split, but
// held out of a reader trained only to tune engine rules with
// (train.py --hold-tuning), so a rule about the reader's doubts can be tried
// on photos that reader never saw without looking at the validation photos.
// For cross-validation the three residues are folds 0, 1 and 2 ("fold1" is
// the tuning photos, "fold2" the validation photos): fold f is measured with
// models trained without it.
enum class Split { kAll, kTraining, kValidation, kTuning, kFold0 };

// Whether the photo numbered `index` (0-based, name order) of a region is in
// `split`.
bool inSplit(size_t index, Split split);

// The split a command line names: "all", "validation", "training",
// "tuning", "fold0", "fold1" or "fold2". False for any other name.
bool splitNamed(const std::string& name, Split& split);

// The command-line name of `split`, as splitNamed reads it.
std::string splitName(Split split);

// The bytes of a photo, as a caller would upload them: its file's, or those
// it was made with; empty when the file cannot be read.
std::string imageBytes(const LabelledImage& image);

// Reads the labels of one region in file-name order, those of `split` and at
// most `limit` of them (0 means all). A label file that cannot be read or
// parsed, or that names a missing image, is an error: silently skipping it
// would change the denominator of every figure. Returns false with the
// reason in `why`.
bool loadRegion(const std::filesystem::path& dataDir, const std::string& region, Split split,
                size_t limit, std::vector<LabelledImage>& images, std::string& why);

}  // namespace kavrix_bench
