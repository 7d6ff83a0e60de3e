// The text pass that looks only where the plate detector saw plates: each
// plate box, enlarged to a window with room around the plate, is cut from the
// full-resolution photo and given to the text detector at a small input, so
// a plate a few dozen pixels wide is seen as large as the full pass sees a
// near one, at a fraction of a whole-photo pass's cost. The lines found come
// back in photo pixels, and the cascade reads them as any pass's lines.
//
// Not thread-safe; owned by one Engine, which hands it each photo's plate
// boxes before the cascade runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "PlateResult.h"
#include "TextDetector.h"

namespace kavrix {

// The part of a photo of `photo` size a plate box is looked at in: centred
// on the plate, twice as wide as the plate or as four of its heights,
// whichever is wider, and half as high as wide (the text detector's input
// is 2:1), at least 64 x 32 pixels; moved inside the photo where it sticks
// out, and cut to the photo where it is larger.
cv::Rect focusWindow(const ObjectSighting& plate, const cv::Size& photo);

class FocusDetector : public TextDetector {
public:
    // `windows` detects the text in each window; at most `maxPlates` plate
    // boxes are looked at, the surest first.
    FocusDetector(std::unique_ptr<TextDetector> windows, std::size_t maxPlates);

    // The plate boxes of the photo the next detect() looks at.
    void focusOn(std::vector<ObjectSighting> plates) { plates_ = std::move(plates); }

    // The regions found in the windows of the plate boxes, in photo pixels,
    // highest score first; none without plate boxes.
    std::vector<TextRegion> detect(const cv::Mat& bgr) override;

    bool warmUp(std::string& why) override { return windows_->warmUp(why); }

private:
    std::unique_ptr<TextDetector> windows_;
    std::size_t maxPlates_;
    std::vector<ObjectSighting> plates_;
};

}  // namespace kavrix
