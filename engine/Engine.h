// One engine object: the state behind a KavrixObject handle.
//
// Not thread-safe: the handle's owner makes every call from one thread at a
// time (include/Kavrix.h, convention 2). Inside a call OpenCV may use
// `threads` worker threads of its own.
//
// Life of one job: addImage() checks and decodes the bytes into `image_`;
// infer() consumes that image and leaves what it found in `result_`;
// copyResult() writes it as JSON cut to the caller's buffer, and may be
// repeated. The decoded image's memory is kept for the next photo, which a
// camera sends at the same size: a few MB taken afresh for every photo cost
// a page fault per 4 KB page each time. A picture larger than
// keptImageBytes is not kept between jobs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "EngineConfig.h"
#include "FrameMemory.h"
#include "ImageGuard.h"
#include "Kavrix.h"
#include "Network.h"
#include "ObjectDetector.h"
#include "PlanarInput.h"
#include "PlateReader.h"
#include "PlateResult.h"

namespace kavrix {

using Code = KAVRIX::KavrixErrors;

class Engine {
public:
    // Returns null and sets *code when the config cannot be used; the reason
    // goes to the error stream.
    static std::unique_ptr<Engine> create(const std::string& configPath, Code* code);

    // False when a field is outside what the engine can honour (the reason
    // goes to the error stream); the previous settings then stay in force.
    bool applySettings(const KavrixSetting& settings);

    Code addImage(const char* data, long size);
    Code infer();
    Code copyResult(char* buf, int size) const;

    // What the recognition cascade has done so far (for the benchmarks).
    const CascadeCounts& cascadeCounts() const { return reader_.counts(); }

private:
    // `detectorNetwork` is the network every detector pass runs, or null for
    // a network of each pass's own (detectorNetwork in Detector.h).
    Engine(EngineConfig config, const std::shared_ptr<Network>& detectorNetwork);
    // Sets image_ to a view of photoMemory_ of the photo's size, when it fits.
    void prepareImageMemory(const ImageHeader& header);
    // Takes the frame memory's part of accepted settings.
    void applyMemorySettings(const KavrixSetting& settings);

    EngineConfig config_;
    // The input memory the detector passes share: they run one after another.
    std::shared_ptr<PlanarInput> detectorInput_ = std::make_shared<PlanarInput>();
    PlateReader reader_;
    ObjectDetector objects_;
    ReaderSettings settings_;
    ObjectThresholds objectThresholds_;
    bool expandedResult_ = false;
    int textForm_ = Kavrix_RESULT_NUMBER_LATIN;
    // With the setting `mem`: the frames this object read, as one camera's.
    bool mem_ = false;
    FrameMemory memory_;  // cleared while mem_ is off
    // About 10 megapixels (a 4K frame is 25 MB).
    static constexpr std::size_t keptImageBytes = std::size_t(32) << 20;
    // The memory photos are decoded into, grown to the largest photo up to
    // keptImageBytes and kept: a server whose cameras send photos of several
    // sizes would otherwise fault in fresh pages for every change of size
    // (the server hands buffers over 1 MB back to the system when freed).
    cv::Mat photoMemory_;
    cv::Mat image_;            // the last decoded image; only the engine holds it
    bool hasImage_ = false;    // image_ was decoded by addImage() and awaits infer()
    ImageResult result_;       // what the last infer() found
    bool hasResult_ = false;   // false before the first infer()
};

}  // namespace kavrix
