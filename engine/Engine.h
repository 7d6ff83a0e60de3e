// One engine object: the state behind a KavrixObject handle.
//
// Not thread-safe: the handle's owner makes every call from one thread at a
// time (include/Kavrix.h, convention 2). Inside a call OpenCV may use
// `threads` worker threads of its own.
//
// Life of one job: addImage() checks and decodes the bytes into `image_`;
// infer() consumes that image (so a large picture is not kept between jobs)
// and leaves the result text in `resultText_`; copyResult() copies it out and
// may be repeated.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "EngineConfig.h"
#include "Kavrix.h"
#include "PlateReader.h"

namespace kavrix {

using Code = KAVRIX::KavrixErrors;

class Engine {
public:
    // Returns null and sets *code when the config cannot be used.
    static std::unique_ptr<Engine> create(const std::string& configPath, Code* code);

    // False when a field is outside what the engine can honour; the previous
    // settings then stay in force.
    bool applySettings(const KavrixSetting& settings);

    Code addImage(const char* data, long size);
    Code infer();
    Code copyResult(char* buf, int size) const;

private:
    explicit Engine(EngineConfig config);

    EngineConfig config_;
    PlateReader reader_;
    ReaderSettings settings_;
    bool expandedResult_ = false;
    int textForm_ = Kavrix_RESULT_NUMBER_LATIN;
    cv::Mat image_;            // decoded image awaiting infer(); empty otherwise
    std::string resultText_;   // result of the last infer(); empty before the first
};

}  // namespace kavrix
