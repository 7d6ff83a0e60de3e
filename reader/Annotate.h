// --annotate: the image with what the engine found drawn on it. The drawing
// of vehicles and persons is also used by the accuracy benchmark's page of
// misses, so a result looks the same wherever it is shown.
#pragma once

#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

namespace kavrix_read {

// The PNG an input is drawn into: DIR/<base name without extension>.png, and
// DIR/stdin.png for standard input. Inputs of the same base name from
// different folders share one file; the last one read wins.
std::string annotationPath(const std::string& dir, const std::string& inputName, bool standardInput);

// Decodes `bytes`, draws the engine's result JSON on it and writes the PNG.
// First the vehicles (blue) and persons (magenta), as drawVehiclesAndPersons
// draws them; then each plate over them, so plates stay on top: the box, and
// the reading with its confidence on a filled label, the best plate in green,
// the others in orange, the best drawn last. The result comes from whichever
// engine a site runs, so any list may be missing or malformed: what cannot be
// drawn is left out and never stops the rest. A result with nothing to draw
// writes the image unchanged. Returns false with the reason when the image
// cannot be decoded or written.
bool writeAnnotated(const std::string& bytes, const std::string& resultJson, const std::string& path,
                    std::string& why);

// Draws the "vehicles" and "persons" lists of `result` (an engine result, or
// any object carrying those lists) on `picture`, which shows the photo's
// pixels from `origin` on, enlarged `scale` times. Each is a thin box with a
// small filled label above it, "car 0.91" or "person 0.55" in black; vehicles
// in blue, persons in magenta, the best of each list drawn last. Lines and
// letters are sized for `picture`. Entries without a box of four numbers and
// a positive size are skipped; a label is left out when the box's top edge is
// outside the picture, so a cut-out area is not covered by labels of boxes
// that reach into it.
void drawVehiclesAndPersons(cv::Mat& picture, const nlohmann::json& result, cv::Point origin = {0, 0},
                            double scale = 1);

}  // namespace kavrix_read
