#include "EngineConfig.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace kavrix {
namespace {

// Largest detector side that has been run: OpenCV 4.6's dnn crashes on the
// full detector at 2048 x 2048, and nothing above 1920 is tested.
constexpr int maxDetectorSide = 1920;

bool isReadableFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::ifstream in(path, std::ios::binary);
    return in.good();
}

std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The models are found from where the engine itself lies, so an installed
// tree can be moved or copied as a whole and a build tree works in place;
// no folder of the machine that built it is remembered. Installed, they sit
// in the data folder at KAVRIX_MODELS_FROM_LIBDIR from the library folder;
// a build tree has a "models" link beside the library instead. When neither
// exists, the installed location is named, so the error says where they
// were expected.
std::string defaultModelDir() {
    const std::string here = engineFolder();
    const std::string installed = here + "/" + KAVRIX_MODELS_FROM_LIBDIR;
    if (isFolder(installed)) return installed;
    const std::string buildTree = here + "/models";
    return isFolder(buildTree) ? buildTree : installed;
}

// Reads an optional key; a present key of the wrong type or outside
// [lo, hi] makes the whole file invalid.
template <typename T>
bool readKey(const nlohmann::json& j, const char* key, T& out, T lo, T hi, std::string& why) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_number()) {
        why = std::string("\"") + key + "\" must be a number";
        return false;
    }
    // Compared as a double before it is narrowed: converting 1e99 to an int
    // is undefined. Every range here is exact in a double.
    const double value = it->get<double>();
    if (!(value >= static_cast<double>(lo) && value <= static_cast<double>(hi))) {
        why = std::string("\"") + key + "\" is out of range";
        return false;
    }
    out = static_cast<T>(value);
    return true;
}

bool readString(const nlohmann::json& j, const char* key, std::string& out, std::string& why) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_string() || it->get<std::string>().empty()) {
        why = std::string("\"") + key + "\" must be a non-empty string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// A model that may be turned off with "".
bool readOptionalString(const nlohmann::json& j, const char* key, std::string& out, std::string& why) {
    auto it = j.find(key);
    if (it == j.end()) return true;
    if (!it->is_string()) {
        why = std::string("\"") + key + "\" must be a string";
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// "plateReaderModel": one file, "" for none, or a list of files (the first
// leads, see PlateTextReader.h); [] is none too.
bool readPlateReaders(const nlohmann::json& j, std::vector<std::string>& out, std::string& why) {
    auto it = j.find("plateReaderModel");
    if (it == j.end()) return true;
    const auto wrong = [&why] {
        why = "\"plateReaderModel\" must be a string or a list of non-empty strings";
        return false;
    };
    if (it->is_string()) {
        out.clear();
        if (!it->get<std::string>().empty()) out.push_back(it->get<std::string>());
        return true;
    }
    if (!it->is_array()) return wrong();
    out.clear();
    for (const nlohmann::json& file : *it) {
        if (!file.is_string() || file.get<std::string>().empty()) return wrong();
        out.push_back(file.get<std::string>());
    }
    return true;
}

// The narrow recognizer a file names must be there; the default one is used
// only when it is.
bool readOptionalModel(const nlohmann::json& j, EngineConfig& c, std::string& why) {
    if (!j.contains("narrowRecognizerModel")) return true;
    if (!readOptionalString(j, "narrowRecognizerModel", c.narrowRecognizerModel, why)) return false;
    c.narrowRecognizerRequired = !c.narrowRecognizerModel.empty();
    return true;
}

// The default model files of a runtime: the same networks, as ONNX for
// OpenCV or TorchScript for libtorch.
void setRuntime(EngineConfig& c, Runtime runtime) {
    const bool torch = runtime == Runtime::Torch;
    c.runtime = runtime;
    c.detectorModel = torch ? "det.pt" : "det.onnx";
    c.recognizerModel = torch ? "rec.pt" : "rec.onnx";
    c.narrowRecognizerModel = torch ? "rec_192.pt" : "rec_192.onnx";
    c.objectDetectorModel = torch ? "nanodet_plates.pt" : "nanodet_plates.onnx";
    c.plateReaderModels = torch ? std::vector<std::string>{"plate_rec.pt", "plate_rec_2.pt", "plate_rec_3.pt"}
                                : std::vector<std::string>{"plate_rec.onnx", "plate_rec_2.onnx", "plate_rec_3.onnx"};
}

// The runtime comes first: it decides the default model files. Without the
// key, the caller's choice, asked only then: probing for libtorch loads it.
bool readRuntime(const nlohmann::json& j, RuntimeChoice defaultRuntime, EngineConfig& c, std::string& why) {
    auto it = j.find("runtime");
    if (it == j.end()) {
        setRuntime(c, defaultRuntime());
        return true;
    }
    if (*it == "opencv") {
        setRuntime(c, Runtime::OpenCv);
    } else if (*it == "torch") {
        setRuntime(c, Runtime::Torch);
    } else {
        why = "\"runtime\" must be \"opencv\" or \"torch\"";
        return false;
    }
    return true;
}

// An optional pass's size: both 0 (off) or both at least 64.
bool optionalSizeValid(int width, int height) {
    return (width == 0 && height == 0) || (width >= 64 && height >= 64);
}

bool detectorSizesValid(const EngineConfig& c, std::string& why) {
    const int sides[] = {c.detectorWidth,      c.detectorHeight,          c.quickDetectorWidth,
                         c.quickDetectorHeight, c.fineDetectorWidth,       c.fineDetectorHeight,
                         c.objectDetectorWidth, c.objectDetectorHeight};
    if (optionalSizeValid(c.quickDetectorWidth, c.quickDetectorHeight) &&
        optionalSizeValid(c.fineDetectorWidth, c.fineDetectorHeight) &&
        std::all_of(std::begin(sides), std::end(sides), [](int side) { return side % 32 == 0; })) {
        return true;
    }
    why = "detector sizes must be multiples of 32 (quick and fine sizes: both 0 or at least 64)";
    return false;
}

bool readFile(const std::string& path, RuntimeChoice defaultRuntime, EngineConfig& c, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot open " + path;
        return false;
    }
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        why = path + " is not a JSON object";
        return false;
    }
    // Without "modelDir" the models are the file's neighbours: ".", which
    // loadEngineConfig takes from the file's folder as any relative folder.
    // The folder itself here would be taken from it a second time when the
    // file was named by a relative path.
    c.modelDir = ".";
    return readRuntime(j, defaultRuntime, c, why) && readString(j, "modelDir", c.modelDir, why) &&
           readString(j, "detectorModel", c.detectorModel, why) &&
           readString(j, "recognizerModel", c.recognizerModel, why) &&
           readString(j, "dictionary", c.dictionary, why) &&
           readKey(j, "recognizerWidth", c.recognizerWidth, 32, 1024, why) &&
           readOptionalModel(j, c, why) &&
           readKey(j, "narrowRecognizerWidth", c.narrowRecognizerWidth, 32, 1024, why) &&
           readPlateReaders(j, c.plateReaderModels, why) &&
           readKey(j, "fallbackBelow", c.fallbackBelow, 0.f, 1.f, why) &&
           readKey(j, "threads", c.threads, 1, 64, why) &&
           readKey(j, "maxPixels", c.maxPixels, 1LL, 1000000000LL, why) &&
           readKey(j, "detectorWidth", c.detectorWidth, 64, maxDetectorSide, why) &&
           readKey(j, "detectorHeight", c.detectorHeight, 64, maxDetectorSide, why) &&
           readKey(j, "quickDetectorWidth", c.quickDetectorWidth, 0, maxDetectorSide, why) &&
           readKey(j, "quickDetectorHeight", c.quickDetectorHeight, 0, maxDetectorSide, why) &&
           readKey(j, "quickAccept", c.quickAccept, 0.f, 1.f, why) &&
           readKey(j, "fineDetectorWidth", c.fineDetectorWidth, 0, maxDetectorSide, why) &&
           readKey(j, "fineDetectorHeight", c.fineDetectorHeight, 0, maxDetectorSide, why) &&
           readKey(j, "fineBelow", c.fineBelow, 0.f, 1.f, why) &&
           readString(j, "objectDetectorModel", c.objectDetectorModel, why) &&
           readKey(j, "objectDetectorWidth", c.objectDetectorWidth, 64, maxDetectorSide, why) &&
           readKey(j, "objectDetectorHeight", c.objectDetectorHeight, 64, maxDetectorSide, why) &&
           readKey(j, "plateDetectConf", c.plateDetectConf, 0.f, 2.f, why) &&
           detectorSizesValid(c, why) &&
           readKey(j, "binaryThreshold", c.binaryThreshold, 0.01f, 0.99f, why) &&
           readKey(j, "boxThreshold", c.boxThreshold, 0.01f, 0.99f, why) &&
           readKey(j, "unclipRatio", c.unclipRatio, 1.0f, 4.0f, why) &&
           readKey(j, "maxRegions", c.maxRegions, 1, 100, why) &&
           readKey(j, "secondReadStretch", c.secondReadStretch, 0.f, 4.f, why) &&
           readKey(j, "secondReadBelow", c.secondReadBelow, 0.f, 1.f, why);
}

}  // namespace

// The file this function was loaded from: the engine library, or the
// program when the engine is linked in statically.
std::string engineFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&engineFolder), &info) == 0 || !info.dli_fname) return ".";
    return folderOf(info.dli_fname);
}

std::string modelPath(const EngineConfig& config, const std::string& file) {
    if (!file.empty() && file[0] == '/') return file;
    return config.modelDir + "/" + file;
}

bool loadEngineConfig(const std::string& path, RuntimeChoice defaultRuntime, EngineConfig& config,
                      std::string& why) {
    config = EngineConfig{};
    config.modelDir = defaultModelDir();
    if (path.empty()) {
        setRuntime(config, defaultRuntime());
    } else if (!readFile(path, defaultRuntime, config, why)) {
        return false;
    }
    // A relative modelDir in a file is taken from the file's folder.
    if (!path.empty() && config.modelDir[0] != '/') {
        config.modelDir = folderOf(path) + "/" + config.modelDir;
    }
    for (std::string* file :
         {&config.detectorModel, &config.recognizerModel, &config.dictionary, &config.objectDetectorModel}) {
        *file = modelPath(config, *file);
    }
    for (std::string& file : config.plateReaderModels) file = modelPath(config, file);
    if (!config.narrowRecognizerModel.empty()) {
        config.narrowRecognizerModel = modelPath(config, config.narrowRecognizerModel);
        if (!config.narrowRecognizerRequired && !isReadableFile(config.narrowRecognizerModel)) {
            config.narrowRecognizerModel.clear();
        }
    }
    return true;
}

bool modelFilesReadable(const EngineConfig& config, std::string& why) {
    std::vector<const std::string*> files = {&config.detectorModel, &config.recognizerModel, &config.dictionary,
                                             &config.narrowRecognizerModel, &config.objectDetectorModel};
    for (const std::string& file : config.plateReaderModels) files.push_back(&file);
    for (const std::string* file : files) {
        if (file->empty()) continue;
        if (!isReadableFile(*file)) {
            why = "cannot read " + *file;
            return false;
        }
    }
    return true;
}

}  // namespace kavrix
