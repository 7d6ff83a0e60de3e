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
    // The prior of the layout `text` fits (PlateTemplates.h), which
    // `confidence` includes; not written to the result.
    float layoutPrior = 1;
    std::vector<CharReading> chars;           // one per character of `text`
    std::vector<Candidate> candidates;        // best first; the first equals `text`
    // Set by the frame memory (FrameMemory.h) when the setting `mem` is on;
    // `text` is then the consensus of the agreeing frames once they are
    // enough, and `chars` and `candidates` stay those of `frameText`.
    bool remembered = false;
    bool confirmed = false;  // confirmed on this frame, once per vehicle
    bool repeat = false;     // confirmed on an earlier frame and still in view
    int frames = 0;          // remembered frames whose reading agrees, this one included
    std::string frameText;   // this frame's own reading
    // Index into ImageResult::vehicles of the vehicle whose box holds this
    // plate, or -1.
    int vehicle = -1;
};

// A vehicle or a person the object detector found.
struct ObjectSighting {
    std::string type;  // "car", "truck", "bus", "motorcycle", "bicycle"; "person"
    float confidence = 0;
    int x = 0, y = 0, width = 0, height = 0;  // in image pixels
};

struct ImageResult {
    int width = 0;
    int height = 0;
    std::vector<PlateReading> plates;  // best first
    std::vector<ObjectSighting> vehicles;  // best first
    std::vector<ObjectSighting> persons;   // best first
};

}  // namespace kavrix
