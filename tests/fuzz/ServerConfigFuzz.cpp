// Arbitrary bytes as the server's config file, through the loader the server
// runs at start-up. Besides memory errors, undefined behaviour and exceptions
// that escape the loader, it holds a loaded config to the bounds the server
// sizes its tables by: the queue ceiling and the engine-object count.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <streambuf>

#include "ConfigServer.h"
#include "FuzzSupport.h"

namespace {

// Takes every character and keeps none.
class DiscardBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
};

}  // namespace

// The loader explains each refusal on std::cerr; millions of those lines would
// bury the fuzzer's own report. The text is still formatted, only dropped.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static DiscardBuffer discard;
    std::cerr.rdbuf(&discard);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static kvfuzz::InputFile file;
    file.replace(data, size);

    ConfigSetting config{};
    if (!loadConfig(file.path(), config)) return 0;
    kvfuzz::require(config.versionKVS == 1, "a loaded config has the one known version");
    kvfuzz::require(config.maxImagesInQueue <= maxImages,
                    "the queue limit is within the result ring");
    kvfuzz::require(config.gpuObjects >= 1 && config.gpuObjects <= unsigned(maxGPUObjects),
                    "the engine-object count is within the object table");
    engineSettings(config);
    return 0;
}
