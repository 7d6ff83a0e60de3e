// --annotate: the image with the plates the engine read drawn on it.
#pragma once

#include <string>

namespace kavrix_read {

// The PNG an input is drawn into: DIR/<base name without extension>.png, and
// DIR/stdin.png for standard input. Inputs of the same base name from
// different folders share one file; the last one read wins.
std::string annotationPath(const std::string& dir, const std::string& inputName, bool standardInput);

// Decodes `bytes`, draws each plate of the engine's result JSON on it (the
// box, and the reading with its confidence on a filled label; the best plate
// in green, the others in orange, the best drawn last so it stays on top)
// and writes the PNG. A result without plates writes the image unchanged.
// Returns false with the reason when the image cannot be decoded or written.
bool writeAnnotated(const std::string& bytes, const std::string& resultJson, const std::string& path,
                    std::string& why);

}  // namespace kavrix_read
