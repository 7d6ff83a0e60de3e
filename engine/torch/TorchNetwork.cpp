// The torch runtime plug-in (libkavrix_torch.so): runs TorchScript networks
// with libtorch on the CPU. Only the engine loads it (TorchRuntime.h), and
// only when its config asks for the torch runtime.
#include <ATen/Parallel.h>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/script.h>

#include <dlfcn.h>

#include <algorithm>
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

// Process-wide: the weights of the networks loaded so far, held weakly so a
// released network's weights still go. Two conversions of one network
// (the recognizer at both widths) or the networks of a second engine carry
// the same weights, about 11 MB for the narrow recognizer; a network's
// weight equal to one already loaded is swapped for it, so each is kept
// once. Weights are only read, so networks may share them across threads.
std::mutex weightsMutex;
std::vector<c10::weak_intrusive_ptr<c10::TensorImpl, c10::UndefinedTensorImpl>> loadedWeights;

bool sameWeight(const at::Tensor& a, const at::Tensor& b) {
    return a.scalar_type() == b.scalar_type() && a.sizes() == b.sizes() && a.strides() == b.strides() &&
           a.storage_offset() == b.storage_offset() && a.is_contiguous() &&
           std::memcmp(a.data_ptr(), b.data_ptr(), a.nbytes()) == 0;
}

// A TorchScript conversion holds its weights as tensor constants of its
// graphs, not as module attributes.
void shareWeights(torch::jit::Block* block) {
    for (torch::jit::Node* node : block->nodes()) {
        for (torch::jit::Block* inner : node->blocks()) shareWeights(inner);
        if (node->kind() != c10::prim::Constant || !node->hasAttribute(c10::attr::value) ||
            node->kindOf(c10::attr::value) != torch::jit::AttributeKind::t)
            continue;
        const at::Tensor& weight = node->t(c10::attr::value);
        if (!weight.defined() || weight.layout() != c10::kStrided || !weight.device().is_cpu() ||
            !weight.is_contiguous())
            continue;
        at::Tensor shared;
        for (const auto& held : loadedWeights) {
            at::Tensor candidate(held.lock());
            if (candidate.defined() && sameWeight(candidate, weight)) {
                shared = std::move(candidate);
                break;
            }
        }
        if (shared.defined())
            node->t_(c10::attr::value, shared);
        else
            loadedWeights.emplace_back(weight.getIntrusivePtr());
    }
}

void shareWeights(const torch::jit::Module& module) {
    std::lock_guard<std::mutex> lock(weightsMutex);
    loadedWeights.erase(std::remove_if(loadedWeights.begin(), loadedWeights.end(),
                                       [](const auto& held) { return held.expired(); }),
                        loadedWeights.end());
    for (const torch::jit::Method& method : module.get_methods()) shareWeights(method.graph()->block());
}

class TorchNetwork : public Network {
public:
    TorchNetwork(const std::string& path, TorchGraph graph) : module_(torch::jit::load(path)) {
        module_.eval();
        // The oneDNN form holds its weights packed in oneDNN's own layout,
        // which no other network shares.
        if (graph == TorchGraph::OneDnn)
            module_ = torch::jit::optimize_for_inference(module_);
        else
            shareWeights(module_);
    }

    cv::Mat forward(const cv::Mat& blob) override {
        try {
            CV_Assert(blob.isContinuous() && blob.type() == CV_32F);
            c10::InferenceMode inference;
            std::vector<int64_t> sizes(blob.size.p, blob.size.p + blob.dims);
            // The blob is only read while forward() runs, so it is wrapped,
            // not copied. An image is then copied once, into channels-last
            // (see forwardChannelsLast).
            at::Tensor input = torch::from_blob(const_cast<float*>(blob.ptr<float>()), sizes, torch::kFloat32);
            if (input.dim() == 4) input = input.contiguous(at::MemoryFormat::ChannelsLast);
            return run(std::move(input));
        } catch (const std::exception& e) {
            throw std::runtime_error(oneLine(e));
        }
    }

    // libtorch's convolutions keep channels-last from layer to layer instead
    // of converting each one's input and output (one thread: the text
    // detector 6 % faster at 512x288 and 14 % at 960x544, the vehicle
    // detector 5 %, the recognizer 5 %; outputs differ by 2e-6 at most, from
    // the order of the sums).
    bool takesChannelsLast() const override { return true; }

    // The input is made in a tensor of the runtime's own memory (the reusing
    // allocator's span), which the graph frees after its first layer, so the
    // pages serve the layers after it: the detector passes need no planar
    // blob of their own (11 MB for the fine pass's) and no copy of it.
    cv::Mat forwardChannelsLast(const cv::Size& size, const FillInput& fill) override {
        try {
            c10::InferenceMode inference;
            at::Tensor input = at::empty({1, 3, size.height, size.width},
                                         at::TensorOptions(at::kFloat).memory_format(at::MemoryFormat::ChannelsLast));
            cv::Mat view(size, CV_32FC3, input.data_ptr<float>());
            fill(view);
            CV_Assert(view.data == input.data_ptr());  // filled in place, not reallocated
            return run(std::move(input));
        } catch (const std::exception& e) {
            throw std::runtime_error(oneLine(e));
        }
    }

private:
    // Runs the graph on `input`, handed over rather than shared: the graph
    // then frees it after its first layer instead of holding it to the end
    // (6 MB of the engine's peak on the fine detector pass).
    cv::Mat run(at::Tensor input) {
        std::vector<c10::IValue> inputs;
        inputs.emplace_back(std::move(input));
        at::Tensor output = module_.forward(std::move(inputs)).toTensor().contiguous();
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
    const char* path, int threads, kavrix::TorchGraph graph, std::string* why) {
    try {
        std::call_once(kavrix::setUpOnce, kavrix::setUpRuntime);
        // Process-wide, like cv::setNumThreads for the OpenCV runtime.
        at::set_num_threads(threads);
        kavrix::setBlasThreads(threads);
        return new kavrix::TorchNetwork(path, graph);
    } catch (const std::exception& e) {
        *why = std::string("cannot load ") + path + " into the torch runtime: " + kavrix::oneLine(e);
        return nullptr;
    }
}

// The engine calls the entry point through this type (TorchRuntime.h).
static_assert(std::is_same_v<decltype(&kavrixMakeTorchNetwork), kavrix::MakeTorchNetwork>);
