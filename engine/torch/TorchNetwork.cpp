// The torch runtime plug-in (libkavrix_torch.so): runs TorchScript networks
// with libtorch on the CPU. Only the engine loads it (TorchRuntime.h), and
// only when its config asks for the torch runtime.
#include <ATen/Parallel.h>
#include <torch/script.h>

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "Network.h"
#include "ReusingAllocator.h"
#include "TorchRuntime.h"

namespace kavrix {
namespace {

// Process-wide: libtorch's set-up, done by the first network loaded, on
// whichever thread loads it, under this once flag; nothing else touches it.
// The inter-op pool can be sized only once (a second call throws); the
// engine runs one network at a time, so it needs one thread.
std::once_flag setUpOnce;

void setUpRuntime() {
    at::set_num_interop_threads(1);
    useReusingAllocator();
}

// OpenBLAS, which runs libtorch's convolutions, keeps a pool of its own
// sized to the machine: left alone it doubles the CPU time of a call on two
// cores for no gain in a busy server. It is found only if libtorch loaded it.
void setBlasThreads(int threads) {
    void* blas = dlopen("libopenblas.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (!blas) return;
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(blas, "openblas_set_num_threads"))) set(threads);
    dlclose(blas);  // only drops the reference RTLD_NOLOAD took
}

// libtorch's messages run over many lines (a TorchScript traceback, a C++
// backtrace); the engine reports one. A script's own error comes last, as
// "RuntimeError: ...", anything else first.
std::string oneLine(const std::exception& e) {
    const auto* error = dynamic_cast<const c10::Error*>(&e);
    const std::string text = error ? error->what_without_backtrace() : e.what();
    const auto scriptError = text.rfind("RuntimeError: ");
    const auto start = scriptError == std::string::npos ? 0 : scriptError;
    return text.substr(start, text.find('\n', start) - start);
}

class TorchNetwork : public Network {
public:
    explicit TorchNetwork(const std::string& path) : module_(torch::jit::load(path)) { module_.eval(); }

    cv::Mat forward(const cv::Mat& blob) override {
        try {
            return run(blob);
        } catch (const std::exception& e) {
            throw std::runtime_error(oneLine(e));
        }
    }

private:
    cv::Mat run(const cv::Mat& blob) {
        CV_Assert(blob.isContinuous() && blob.type() == CV_32F);
        c10::InferenceMode inference;
        std::vector<int64_t> sizes(blob.size.p, blob.size.p + blob.dims);
        // The blob is only read while forward() runs, so it is not copied.
        at::Tensor input = torch::from_blob(const_cast<float*>(blob.ptr<float>()), sizes, torch::kFloat32);
        at::Tensor output = module_.forward({input}).toTensor().contiguous();
        std::vector<int> dims(output.sizes().begin(), output.sizes().end());
        // The output goes into the last call's memory (2 MB for a full
        // detector pass), so its pages need not fault in again; callers
        // read an output before the next call (Network.h). The memory only
        // grows: one detector network serves passes of several sizes in turn.
        const auto count = static_cast<std::size_t>(output.numel());
        if (memory_.total() < count) memory_.create(1, static_cast<int>(count), CV_32F);
        cv::Mat result(static_cast<int>(dims.size()), dims.data(), CV_32F, memory_.data);
        std::memcpy(result.data, output.data_ptr<float>(), count * sizeof(float));
        return result;
    }

    torch::jit::Module module_;
    cv::Mat memory_;  // holds the last output, the caller's until the next forward()
};

}  // namespace
}  // namespace kavrix

extern "C" __attribute__((visibility("default"))) kavrix::Network* kavrixMakeTorchNetwork(
    const char* path, int threads, std::string* why) {
    try {
        std::call_once(kavrix::setUpOnce, kavrix::setUpRuntime);
        // Process-wide, like cv::setNumThreads for the OpenCV runtime.
        at::set_num_threads(threads);
        kavrix::setBlasThreads(threads);
        return new kavrix::TorchNetwork(path);
    } catch (const std::exception& e) {
        *why = std::string("cannot load ") + path + " into the torch runtime: " + kavrix::oneLine(e);
        return nullptr;
    }
}

// The engine calls the entry point through this type (TorchRuntime.h).
static_assert(std::is_same_v<decltype(&kavrixMakeTorchNetwork), kavrix::MakeTorchNetwork>);
