#include "Engine.h"

#include <cstring>
#include <opencv2/imgcodecs.hpp>

#include "ImageGuard.h"
#include "ResultJson.h"

namespace kavrix {

Engine::Engine(EngineConfig config) : config_(std::move(config)) {}

std::unique_ptr<Engine> Engine::create(const std::string& configPath, Code* code) {
    EngineConfig config;
    std::string why;
    if (!loadEngineConfig(configPath, config, why)) {
        *code = Code::KV_CONFIGNOTFOUNDORDAMAGED;
        return nullptr;
    }
    *code = Code::KV_OK;
    return std::unique_ptr<Engine>(new Engine(std::move(config)));
}

bool Engine::applySettings(const KavrixSetting& s) {
    if (s.minSymbolsPlate > s.maxSymbolsPlate) return false;
    EngineSettings next;
    next.detectConfThresh = s.detectConfThresh;
    next.minPlateWidth = s.minPlateWidth;
    next.minPlateHeight = s.minPlateHeight;
    next.minSymbols = s.minSymbolsPlate;
    next.maxSymbols = s.maxSymbolsPlate;
    next.templates = s.templateCountries;
    next.expandedResult = s.expandedResult;
    next.textForm = s.typeResultNumberStr;
    settings_ = std::move(next);
    return true;
}

Code Engine::addImage(const char* data, long size) {
    image_.release();
    if (data == nullptr || size <= 0) return Code::KV_ADDIMGCANNTDECODE;
    auto bytes = reinterpret_cast<const unsigned char*>(data);
    switch (checkImage(bytes, static_cast<std::size_t>(size), config_.maxPixels)) {
        case ImageCheck::Ok: break;
        case ImageCheck::TooLarge: return Code::KV_ADDIMGBUFFERFULL;
        case ImageCheck::Undecodable: return Code::KV_ADDIMGCANNTDECODE;
    }
    // imdecode does not copy the buffer; the Mat header only wraps it.
    cv::Mat raw(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(bytes));
    image_ = cv::imdecode(raw, cv::IMREAD_COLOR);
    return image_.empty() ? Code::KV_ADDIMGCANNTDECODE : Code::KV_OK;
}

Code Engine::infer() {
    if (image_.empty()) return Code::KV_NOIMAGES;
    ImageResult result;
    result.width = image_.cols;
    result.height = image_.rows;
    image_.release();
    resultText_ = resultJson(result, settings_.expandedResult);
    return Code::KV_OK;
}

Code Engine::copyResult(char* buf, int size) const {
    if (resultText_.empty()) return Code::KV_NOIMAGES;
    if (buf == nullptr || size <= 0 || resultText_.size() + 1 > static_cast<std::size_t>(size)) {
        // Nothing partial: the caller's buffer gets at most an empty string.
        if (buf != nullptr && size > 0) buf[0] = '\0';
        return Code::KV_OUTJSONBUFFERSMALL;
    }
    std::memcpy(buf, resultText_.c_str(), resultText_.size() + 1);
    return Code::KV_OK;
}

}  // namespace kavrix
