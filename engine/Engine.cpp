#include "Engine.h"

#include <cstring>
#include <iostream>
#include <limits>
#include <opencv2/imgcodecs.hpp>

#include "Detector.h"
#include "ImageGuard.h"
#include "JpegDecode.h"
#include "PlateTemplates.h"
#include "PlateTextReader.h"
#include "Recognizer.h"
#include "ResultJson.h"
#include "TorchRuntime.h"

namespace kavrix {
namespace {

// Plate text in the form the settings ask for. Only "ru" plates have letters
// of another script; everything else is the same in every form. Windows-1251
// bytes cannot stand in JSON text, so that form gets the Latin text.
void applyTextForm(ImageResult& result, int form) {
    if (form != Kavrix_RESULT_NUMBER_UTF8 && form != Kavrix_RESULT_NUMBER_FULL) return;
    for (PlateReading& p : result.plates) {
        if (p.templateName != "ru") continue;
        p.text = cyrillicPlate(p.text);
        p.frameText = cyrillicPlate(p.frameText);
        for (CharReading& c : p.chars) c.text = cyrillicPlate(c.text);
        for (Candidate& c : p.candidates) c.text = cyrillicPlate(c.text);
    }
}

std::unique_ptr<LineReader> recognizer(const EngineConfig& c) {
    auto r = std::make_unique<Recognizer>(loadNetwork(c.runtime, c.recognizerModel, c.threads),
                                          c.dictionary, c.recognizerWidth);
    if (!c.narrowRecognizerModel.empty()) {
        r->addNarrowModel(loadNetwork(c.runtime, c.narrowRecognizerModel, c.threads),
                          c.narrowRecognizerWidth);
    }
    return r;
}

// Configs may name the plate reader's ONNX files under either runtime, as
// sites' copies of the example config do: an ONNX file runs on cv::dnn, the
// only runtime here that reads one.
Runtime plateReaderRuntime(const EngineConfig& c, const std::string& path) {
    const std::string onnx = ".onnx";
    const bool isOnnx = path.size() >= onnx.size() && path.compare(path.size() - onnx.size(), onnx.size(), onnx) == 0;
    return isOnnx ? Runtime::OpenCv : c.runtime;
}

// The reader of every line: the trained plate reader when the config names
// one, else the general recognizer. The general recognizer is then the
// fallback; without a plate reader there is none.
std::unique_ptr<LineReader> lineReader(const EngineConfig& c) {
    if (c.plateReaderModels.empty()) return recognizer(c);
    std::vector<std::unique_ptr<Network>> nets;
    for (const std::string& path : c.plateReaderModels)
        nets.push_back(loadNetwork(plateReaderRuntime(c, path), path, c.threads, TorchGraph::OneDnn));
    return std::make_unique<PlateTextReader>(std::move(nets));
}

std::unique_ptr<LineReader> fallbackReader(const EngineConfig& c) {
    return c.plateReaderModels.empty() ? nullptr : recognizer(c);
}

ObjectDetector objectDetector(const EngineConfig& c) {
    return ObjectDetector(loadNetwork(c.runtime, c.objectDetectorModel, c.threads), c.objectDetectorWidth,
                          c.objectDetectorHeight);
}

// The engine's own messages: one line on the error stream, as the server's
// start-up failures are one line on its standard output.
void report(const std::string& what) { std::cerr << "[kavrix] " << what << std::endl; }

}  // namespace

Engine::Engine(EngineConfig config, const std::shared_ptr<Network>& detectorNetwork)
    : config_(std::move(config)),
      reader_(configuredDetector(config_, config_.quickDetectorWidth, config_.quickDetectorHeight, detectorNetwork,
                                 detectorInput_),
              configuredDetector(config_, config_.detectorWidth, config_.detectorHeight, detectorNetwork,
                                 detectorInput_),
              lineReader(config_), fallbackReader(config_)),
      objects_(objectDetector(config_)) {
    settings_.maxRegions = config_.maxRegions;
    settings_.quickAccept = config_.quickAccept;
    settings_.fineBelow = config_.fineBelow;
    settings_.secondReadStretch = config_.secondReadStretch;
    settings_.secondReadBelow = config_.secondReadBelow;
    settings_.fallbackBelow = config_.fallbackBelow;
    reader_.addFinePass(
        configuredDetector(config_, config_.fineDetectorWidth, config_.fineDetectorHeight, detectorNetwork,
                           detectorInput_));
    // Until the caller's settings arrive, those of a fresh settings record.
    applySettings(KavrixSetting{});
}

std::unique_ptr<Engine> Engine::create(const std::string& configPath, Code* code) {
    *code = Code::KV_CONFIGNOTFOUNDORDAMAGED;
    EngineConfig config;
    std::string why;
    if (!loadEngineConfig(configPath, bestRuntime, config, why) || !modelFilesReadable(config, why)) {
        report("KavrixInit: " + why);
        return nullptr;
    }
    cv::setNumThreads(config.threads);
    std::unique_ptr<Engine> engine;
    try {
        const std::shared_ptr<Network> detector = detectorNetwork(config);
        engine.reset(new Engine(std::move(config), detector));
        if (!engine->reader_.warmUp(why)) {
            report("KavrixInit: " + why);
            return nullptr;
        }
        engine->objects_.warmUp();
    } catch (const std::exception& e) {
        // A model file that is not a loadable network, or one that cannot
        // run at the configured size.
        report(std::string("KavrixInit: a model cannot be loaded or run: ") + e.what());
        return nullptr;
    }
    *code = Code::KV_OK;
    return engine;
}

bool Engine::applySettings(const KavrixSetting& s) {
    if (s.minSymbolsPlate > s.maxSymbolsPlate || s.minSymbolsPlate < 1) {
        report("KavrixSettings: minSymbolsPlate " + std::to_string(s.minSymbolsPlate) +
               " must be 1 or more and at most maxSymbolsPlate " + std::to_string(s.maxSymbolsPlate));
        return false;
    }
    for (const std::string& name : s.templateCountries) {
        if (!findTemplate(name)) {
            report("KavrixSettings: unknown plate template \"" + name + "\"");
            return false;
        }
    }
    // Without `mem` the two counts do nothing, so they are not checked.
    if (const std::string why = s.mem ? FrameMemory::refusal(s.memoryNumberFrames, s.memoryNumberRepeat) : "";
        !why.empty()) {
        report("KavrixSettings: " + why);
        return false;
    }
    settings_.minConfidence = s.detectConfThresh;
    settings_.minPlateWidth = s.minPlateWidth;
    settings_.minPlateHeight = s.minPlateHeight;
    settings_.minSymbols = s.minSymbolsPlate;
    settings_.maxSymbols = s.maxSymbolsPlate;
    settings_.templates = s.templateCountries;
    settings_.straighten = s.turnNumber;
    settings_.twoRows = s.bigSymbols;
    objectThresholds_ = {s.detectConfVehicle, s.detectConfPerson, config_.plateDetectConf};
    expandedResult_ = s.expandedResult;
    textForm_ = s.typeResultNumberStr;
    applyMemorySettings(s);
    return true;
}

void Engine::applyMemorySettings(const KavrixSetting& s) {
    mem_ = s.mem;
    if (mem_)
        memory_.configure(s.memoryNumberFrames, s.memoryNumberRepeat);
    else
        memory_.clear();
}

Code Engine::addImage(const char* data, long size) {
    hasImage_ = false;
    if (data == nullptr || size <= 0) return Code::KV_ADDIMGCANNTDECODE;
    // The decoder takes its input length as an int.
    if (size > std::numeric_limits<int>::max()) return Code::KV_ADDIMGBUFFERFULL;
    auto bytes = reinterpret_cast<const unsigned char*>(data);
    ImageHeader header;
    switch (checkImage(bytes, static_cast<std::size_t>(size), config_.maxPixels, &header)) {
        case ImageCheck::Ok: break;
        case ImageCheck::TooLarge: return Code::KV_ADDIMGBUFFERFULL;
        case ImageCheck::Undecodable: return Code::KV_ADDIMGCANNTDECODE;
    }
    // Both decoders write into image_'s memory when image_ already has the
    // photo's size; imdecode does not copy the buffer, the Mat header only
    // wraps it.
    prepareImageMemory(header);
    const JpegDecode jpeg = looksLikeJpeg(bytes, static_cast<std::size_t>(size))
                                ? decodeJpeg(bytes, static_cast<std::size_t>(size), image_)
                                : JpegDecode::NotHandled;
    if (jpeg == JpegDecode::Failed) image_.release();
    if (jpeg == JpegDecode::NotHandled) {
        cv::Mat raw(1, static_cast<int>(size), CV_8UC1, const_cast<unsigned char*>(bytes));
        cv::imdecode(raw, cv::IMREAD_COLOR, &image_);
    }
    hasImage_ = !image_.empty();
    return hasImage_ ? Code::KV_OK : Code::KV_ADDIMGCANNTDECODE;
}

void Engine::prepareImageMemory(const ImageHeader& header) {
    const auto bytes = static_cast<std::size_t>(header.width * header.height * 3);
    if (bytes == 0 || bytes > keptImageBytes) return;  // imdecode allocates as it needs
    if (photoMemory_.total() < bytes) photoMemory_.create(1, static_cast<int>(bytes), CV_8UC1);
    image_ = cv::Mat(static_cast<int>(header.height), static_cast<int>(header.width), CV_8UC3, photoMemory_.data);
}

Code Engine::infer() {
    if (!hasImage_) return Code::KV_NOIMAGES;
    hasImage_ = false;
    hasResult_ = false;
    // Two-row plates are read row by row by the trained plate reader; an
    // engine without it cannot read them, and says so rather than quietly
    // reading one-row plates only.
    if (settings_.twoRows && config_.plateReaderModels.empty()) return Code::KV_BIGMODELNOTLOADED;
    // The object detector runs first: with the plate head it also says
    // where the plates are, and the reader looks there before anywhere else.
    ImageResult objects;
    const std::vector<ObjectSighting> plateBoxes = objects_.find(image_, objectThresholds_, objects);
    result_ = reader_.read(image_, settings_, plateBoxes);
    result_.vehicles = std::move(objects.vehicles);
    result_.persons = std::move(objects.persons);
    tieToVehicles(result_);
    if (image_.total() * image_.elemSize() > keptImageBytes) image_.release();
    // The memory compares the Latin texts, before any change of script.
    if (mem_ && !memory_.addFrame(result_)) return Code::KV_MEMINDEXWRONGVALUE;
    applyTextForm(result_, textForm_);
    hasResult_ = true;
    return Code::KV_OK;
}

Code Engine::copyResult(char* buf, int size) const {
    if (!hasResult_) return Code::KV_NOIMAGES;
    // A photo full of plates may not fit: the caller gets the best plates
    // that do, marked truncated, rather than nothing.
    std::string text;
    if (buf != nullptr && size > 0) {
        text = fittedResultJson(result_, expandedResult_, static_cast<std::size_t>(size) - 1);
    }
    if (text.empty()) {
        // Nothing partial: the caller's buffer gets at most an empty string.
        if (buf != nullptr && size > 0) buf[0] = '\0';
        return Code::KV_OUTJSONBUFFERSMALL;
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return Code::KV_OK;
}

}  // namespace kavrix
