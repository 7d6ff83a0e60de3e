// Photos whose plate the image edge cuts, made from the labelled ones: how
// the engine copes with a plate only partly in the frame, which the
// labelled photos rarely show.
#pragma once

#include <string>
#include <vector>

#include "Dataset.h"

namespace kavrix_bench {

// The side of the photo that cuts the plate of the image numbered `index`:
// left, right, top and bottom in turn, so every side gets a quarter.
enum class Edge { kLeft, kRight, kTop, kBottom };
Edge edgeFor(size_t index);

// Replaces each image by a PNG of the scene around its plate (three plate
// widths and heights on each side, as far as the photo reaches) whose edge on
// side edgeFor(i) runs through the plate, `fraction` of the plate's size in
// from its box; the box is moved and cut to match. A fraction of 0 leaves
// the plate whole, touching the edge. False, with the reason in `why`, when
// a photo cannot be decoded or its box is not inside it.
bool cutAtEdges(std::vector<LabelledImage>& images, double fraction, std::string& why);

}  // namespace kavrix_bench
