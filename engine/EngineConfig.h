// The engine's own config file: a small JSON object naming the model files,
// the thread count, the pixel limit and the tuning knobs of the recognition
// stages. Every key is optional; an empty path means all defaults.
#pragma once

#include <string>
#include <vector>

namespace kavrix {

// What runs the detector and recognizer networks: OpenCV's cv::dnn on the
// ONNX files, or libtorch on TorchScript conversions of the same networks
// (scripts/setup_models.sh makes both), about 40 % cheaper per call. The
// default is libtorch where its plug-in loads, else OpenCV.
enum class Runtime { OpenCv, Torch };

// Gives the runtime of a config that names none.
using RuntimeChoice = Runtime (*)();

struct EngineConfig {
    Runtime runtime = Runtime::OpenCv;
    // Relative model paths are taken from this folder (the config file's own
    // folder when the file names no "modelDir").
    std::string modelDir;
    // Under the torch runtime the defaults are "det.pt", "rec.pt",
    // "rec_192.pt" and "nanodet_plates.pt".
    std::string detectorModel = "det.onnx";
    std::string recognizerModel = "rec.onnx";
    std::string dictionary = "ppocr_keys_v1.txt";
    // Width the recognizer's input is fixed to (height 48).
    int recognizerWidth = 320;
    // Optional: a conversion of the same recognizer fixed to a narrower
    // input; lines that fit it unsqueezed (most plates) are then read by it
    // at about 60 % of the cost. "" turns it off; the default is used only
    // when its file is there.
    std::string narrowRecognizerModel = "rec_192.onnx";
    int narrowRecognizerWidth = 192;
    // The vehicle, person and plate detector (ObjectDetector.h),
    // "nanodet_plates.pt" under the torch runtime: the vehicle detector with
    // the plate head this project trains; the vehicle detector alone
    // ("nanodet.onnx") finds vehicles and persons only. Each photo is scaled
    // to fit inside this box: 16:9, the shape of most camera frames.
    std::string objectDetectorModel = "nanodet_plates.onnx";
    int objectDetectorWidth = 384;
    int objectDetectorHeight = 224;
    // A detector with the plate head (train/detector/) also finds plate
    // boxes; those scoring at least this are read before any text detector
    // runs (PlateReader.h). Above 1 they are not used. A detector without
    // the head finds none, whatever this says. The shipped head's threshold
    // was chosen on photos it did not learn (train/detector/README.md).
    float plateDetectConf = 0.227f;
    bool narrowRecognizerRequired = false;
    // Optional: the small plate reader the project trains (engine/trained/).
    // When set, it reads every text line and the recognizer above becomes
    // its fallback: a line whose best reading has a character below
    // fallbackBelow, or that fits no plate layout, is read by the recognizer
    // too, and the recognizer's verdict (a plate or none) then stands; a
    // line it reads as more than two characters short of the shortest plate
    // allowed (minSymbolsPlate, or the templates' shortest layout) is not,
    // nor one on a plate box whose reading a second cut confirms
    // (PlateReader.h).
    // "" leaves the recognizer reading every line. The key also takes a
    // list: the same network trained with other seeds, whose reads of a
    // doubtful cut are averaged with the first one's (PlateTextReader.h).
    std::vector<std::string> plateReaderModels = {"plate_rec.onnx", "plate_rec_2.onnx", "plate_rec_3.onnx"};
    float fallbackBelow = 0.95f;

    // Threads used inside one call (cv::setNumThreads). A second thread
    // shortens a call by about a tenth but costs about two thirds more CPU
    // time, which a busy server would rather give to its other work.
    int threads = 1;
    // Images with more pixels than this are refused before they are decoded.
    long long maxPixels = 40000000;

    // The detector's input in pixels (multiples of 32); every image is scaled
    // to fit inside it. The quick pass runs first on the smaller input; the
    // full pass only when the quick one found no plate read with at least
    // quickAccept confidence. A quick size of 0 x 0 turns the quick pass off.
    int detectorWidth = 960;
    int detectorHeight = 544;
    int quickDetectorWidth = 512;
    int quickDetectorHeight = 288;
    float quickAccept = 0.7f;
    // A photo whose best plate after the full pass has less than fineBelow
    // confidence (or that has none) is looked at once more on the larger fine
    // input: a plate a few dozen pixels wide shrinks out of the detector's
    // reach at the full size. It runs in strips no larger than the full
    // input, so the torch runtime needs about 10 MB more for it; OpenCV keeps
    // each network's buffers, about 120 MB more. 0 x 0 turns it off.
    int fineDetectorWidth = 1280;
    int fineDetectorHeight = 736;
    float fineBelow = 0.5f;
    // Probability above which a detector pixel counts as text.
    float binaryThreshold = 0.3f;
    // Mean probability inside a region below which the region is dropped.
    float boxThreshold = 0.5f;
    // How far a text region is grown before it is cut out (DB "unclip").
    float unclipRatio = 1.6f;
    // Text regions read per image, largest score first.
    int maxRegions = 12;
    // A line whose best reading has less confidence than secondReadBelow is
    // read a second time, widened secondReadStretch times, and the two reads
    // are merged. A stretch of 0 turns the second read off.
    float secondReadStretch = 1.7f;
    float secondReadBelow = 0.9f;
};

// Fills `config` from the file at `path` (defaults for an empty path) and
// resolves model paths against the model folder. Without a file, the models
// are looked for relative to the engine's own file: the installed data folder
// first, then a "models" folder beside it (a build tree). Returns false and leaves a
// reason in `why` when the file is missing, is not a JSON object, or has a key
// of the wrong type or a value out of range.
// `defaultRuntime` is asked for the runtime only when the file names none:
// the engine's (bestRuntime in TorchRuntime.h) loads libtorch to see whether
// it can, which a config naming OpenCV must not pay for.
bool loadEngineConfig(const std::string& path, RuntimeChoice defaultRuntime, EngineConfig& config,
                      std::string& why);

// Whether every model file named by a loaded config can be read.
bool modelFilesReadable(const EngineConfig& config, std::string& why);

// The folder of the engine's own file (the library, or the program that
// links the engine in): models and the torch runtime are found from it.
std::string engineFolder();

// Path of a model file as named by the config (absolute after loading).
std::string modelPath(const EngineConfig& config, const std::string& file);

}  // namespace kavrix
