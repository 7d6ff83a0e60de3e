// Arbitrary bytes as the engine's config file, through the loader the engine
// runs when it is created. Besides memory errors and undefined behaviour, it
// holds the loader to its header: a refused file comes with a reason (the
// engine passes it on), and a loaded one names its models by absolute paths.
// Then the model files it names are looked up as the engine would.
#include <cstddef>
#include <cstdint>
#include <string>

#include "EngineConfig.h"
#include "FuzzSupport.h"

namespace {

bool absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kvfuzz::InputFile file;
    file.replace(data, size);

    kavrix::EngineConfig config;
    std::string why;
    if (!kavrix::loadEngineConfig(file.path(), [] { return kavrix::Runtime::OpenCv; }, config, why)) {
        kvfuzz::require(!why.empty(), "a refused config says why");
        return 0;
    }
    kvfuzz::require(absolute(config.detectorModel) && absolute(config.recognizerModel) &&
                        absolute(config.dictionary) && absolute(config.objectDetectorModel),
                    "a loaded config names its models by absolute paths");
    kvfuzz::require(config.narrowRecognizerModel.empty() || absolute(config.narrowRecognizerModel),
                    "the optional model is off or named by an absolute path");

    std::string missing;
    kavrix::modelFilesReadable(config, missing);
    return 0;
}
