// Reads a plate's text with the small recognizer the project trains on
// plates (train/, engine/trained/MODEL_CARD.md): a grey
// 32x128 cut of the plate in, 32 columns of 37 classes (blank, 0-9, A-Z)
// out, decoded like the general recognizer. A read costs about a
// millisecond where the general recognizer's costs tens.
//
// The network reads whole plates, so the text line the detector found is
// widened and heightened toward the plate around it before it is cut
// (plateCut below); it was trained on labelled plate boxes and on these very
// cuts.
//
// Not thread-safe; owned by one Engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LineReader.h"
#include "Network.h"

namespace kavrix {

// What the plate reader sees of a text line: the plate around it, upright, at
// the plate's own resolution. The training pipeline (train/lines/) cuts its
// samples with this very function, so the two cannot drift apart.
cv::Mat plateCut(const cv::Mat& bgr, const cv::RotatedRect& line, float stretch);

// The upright line whose plateCut is `plate`: how a plate box (the plate
// detector's) is given to the reader, which learnt plates from such boxes.
cv::RotatedRect lineInPlate(const cv::Rect& plate);

// With several models (the same network trained with other seeds), the
// first reads every cut; the others read a cut only where the first is not
// sure of every character, and their reads are averaged with its read
// (ReadAverage.h). A sure first read is kept as it is: cross-validated,
// asking the others about every cut read the same plates at 4 to 8 % more
// CPU per photo, and asking them only below the fallback's bar
// (fallbackBelow, 0.95) lost plates they mend (YC9X2G for YG9X2G, its
// weakest character between the two bars).
class PlateTextReader : public LineReader {
public:
    // The networks, loaded: the first leads. Throws std::invalid_argument
    // when there is none.
    explicit PlateTextReader(std::vector<std::unique_ptr<Network>> nets);

    // `stretch` widens the cut like for the general recognizer; the network
    // squeezes every cut to 128 columns, so it changes only the resampling.
    std::vector<CharSlot> read(const cv::Mat& bgr, const cv::RotatedRect& box, float stretch) override;

    // The network squeezes every cut to 128 columns, and a row of three
    // letters squeezed that wide reads as one or two; so a row's cut is
    // carried out sideways with its edge pixels to a one-row plate's
    // proportions first.
    std::vector<CharSlot> readRow(const cv::Mat& bgr, const cv::RotatedRect& box) override;

    // Every cut is squeezed to 128 columns, so widening it changes nothing.
    bool widens() const override { return false; }

    // Fails when a model's output is not 37 classes by 32 columns.
    bool warmUp(std::string& why) override;

private:
    std::vector<CharSlot> readCut(const cv::Mat& cut);

    std::vector<std::unique_ptr<Network>> nets_;  // the first leads; never empty
};

}  // namespace kavrix
