// Frame memory: with the setting `mem`, the images one engine object reads,
// in order, are consecutive frames of one camera, and a plate is believed
// only once enough of the recent frames read it.
//
// Per plate number (a number and its near readings, see sameNumber) the
// memory moves through these states, once per frame the object reads:
//
//   unseen --read--> seen: read in fewer than `repeat` of the last `frames`
//     |                frames (this one included); reported unconfirmed,
//     |                with its own reading
//     |              --read in `repeat` of the last `frames`, and the reads
//     |                bear the consensus out (confirmFloor)--> confirmed:
//     |                reported "confirmed" on this one frame, its text the
//     |                consensus of those reads
//   confirmed --read again while remembered--> repeat: reported "repeat",
//                never "confirmed" again (a gate opens once per vehicle)
//   confirmed, repeat --absent from more than `frames` frames in a row-->
//                forgotten: its next reading starts again at seen
//
// A seen plate that is not confirmed needs no forgetting of its own: its
// reads fall out of the window of the last `frames` frames.
//
// Not thread-safe; it belongs to one engine object (Engine.h).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "PlateResult.h"

namespace kavrix {

// Whether two plate texts read the same number: equal once look-alike pairs
// (O/0, B/8, ... of PlateTemplates.h) count as equal characters, but for at
// most one character changed, added or dropped.
bool sameNumber(const std::string& a, const std::string& b);

// One plate as one frame read it.
struct FrameMemoryRead {
    std::string text;
    std::vector<float> charConfidence;  // one per character of text
};

class FrameMemory {
public:
    // The longest window the memory keeps, in frames: a few seconds of a
    // camera sending a handful of frames a second.
    static constexpr int maxFrames = 64;

    // A plate is confirmed only when the agreeing reads bear its consensus
    // out: at the consensus's weakest character, the confidence they give
    // it, summed over the reads and divided by their number, reaches this.
    // Frames of one approach often repeat one misread, most often a
    // look-alike the reader corrected to fit a layout, which it marks with a
    // low confidence; counting the frames alone would confirm it. Until the
    // floor is reached the plate stays seen, and a later frame that reads it
    // surely confirms it. Chosen by cross-validation on the frame memory
    // benchmark's approaches (bench/memory/choose_floor.py, bench/README.md).
    static constexpr float confirmFloor = 0.56f;

    // Empty when `frames` and `repeat` can work, else the reason.
    static std::string refusal(int frames, int repeat);

    // Sets the window and the reads needed. Other values than before forget
    // everything: frames counted under other settings mean nothing under
    // these; the same values keep the sequence going. Takes values
    // refusal() accepted.
    void configure(int frames, int repeat);

    // Forgets every frame and plate.
    void clear();

    // Takes the result of the next frame and marks each of its plates (the
    // memory fields of PlateReading); a confirmed or repeated plate's text
    // becomes the consensus. False, with the memory cleared and the plates
    // unmarked, when the frame is not of the size of the frames remembered:
    // then it is not the same camera's picture.
    bool addFrame(ImageResult& result);

private:
    // A confirmed number, kept while it stays in view.
    struct Confirmed {
        std::string text;
        std::int64_t lastSeen = 0;  // frame number
    };

    // The reads of the remembered frames that agree with `text`, at most one
    // per frame (the closest), this frame's `own` first.
    std::vector<const FrameMemoryRead*> agreeing(const FrameMemoryRead& own) const;
    // The confirmed number `text` is, or null.
    Confirmed* confirmedAs(const std::string& text);

    int frames_ = 4;
    int repeat_ = 2;
    // The last frames_ frames' reads, oldest first.
    std::deque<std::vector<FrameMemoryRead>> window_;
    std::vector<Confirmed> confirmed_;
    std::int64_t frameNumber_ = 0;  // of the last frame added
    int width_ = 0, height_ = 0;    // of the remembered frames; 0 when none
};

}  // namespace kavrix
