// One engine object: the state behind a KavrixObject handle.
//
// Not thread-safe: the handle's owner makes every call from one thread at a
// time (include/Kavrix.h, convention 2). Inside a call OpenCV may use
// `threads` worker threads of its own.
//
// Life of one job: addImage() checks and decodes the bytes into `image_`;
// infer() consumes that image (so a large picture is not kept between jobs)
// and leaves what it found in `result_`; copyResult() writes it as JSON cut
// to the caller's buffer, and may be repeated.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "EngineConfig.h"
#include "Kavrix.h"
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
    explicit Engine(EngineConfig config);

    EngineConfig config_;
    PlateReader reader_;
    ReaderSettings settings_;
    bool expandedResult_ = false;
    int textForm_ = Kavrix_RESULT_NUMBER_LATIN;
    cv::Mat image_;            // decoded image awaiting infer(); empty otherwise
    ImageResult result_;       // what the last infer() found
    bool hasResult_ = false;   // false before the first infer()
};

}  // namespace kavrix
