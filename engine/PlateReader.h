// The recognition pipeline for one decoded image: text regions from the
// detector (plus neighbouring regions joined into one line), each read by the
// recognizer, fitted to the region templates, filtered by the settings, and
// the surviving plates ranked best first with overlapping duplicates removed.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Detector.h"
#include "PlateResult.h"
#include "Recognizer.h"

namespace kavrix {

struct ReaderSettings {
    float minConfidence = 0.25f;
    int minPlateWidth = 50;
    int minPlateHeight = 12;
    int minSymbols = 6;
    int maxSymbols = 15;
    std::vector<std::string> templates;  // names; empty: any plausible plate
    int maxRegions = 12;                 // text regions read per image
    int maxCandidates = 10;
};

ImageResult readPlates(const cv::Mat& bgr, Detector& detector, Recognizer& recognizer,
                       const ReaderSettings& settings);

}  // namespace kavrix
