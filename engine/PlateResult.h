// What recognition found in one image, before it is written as JSON.
#pragma once

#include <string>
#include <vector>

namespace kavrix {

struct CharReading {
    std::string text;  // one character, UTF-8
    float confidence = 0;
};

struct Candidate {
    std::string text;
    float confidence = 0;
};

struct PlateReading {
    std::string text;
    float confidence = 0;
    int x = 0, y = 0, width = 0, height = 0;  // axis-aligned box in image pixels
    std::string templateName;                 // "" when no template matched
    std::vector<CharReading> chars;           // one per character of `text`
    std::vector<Candidate> candidates;        // best first; the first equals `text`
};

struct ImageResult {
    int width = 0;
    int height = 0;
    std::vector<PlateReading> plates;  // best first
};

}  // namespace kavrix
