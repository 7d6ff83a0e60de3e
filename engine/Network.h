// The seam between the detector and recognizer and the runtime that runs
// their networks: a loaded network takes one NCHW float blob, or on a
// runtime that lays images out channels-last an input made in that layout,
// and gives its output. OpenCV's cv::dnn runs the ONNX files; the torch
// runtime (a plug-in library, TorchRuntime.h) runs TorchScript conversions
// of the same networks.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>

#include "EngineConfig.h"

namespace kavrix {

class Network {
public:
    virtual ~Network() = default;

    // Runs the network on a continuous CV_32F blob (1 x C x H x W). The
    // result is CV_32F with the network output's dimensions; it may be the
    // network's own memory, which the next forward() overwrites (OpenCV's is).
    virtual cv::Mat forward(const cv::Mat& blob) = 0;

    // Whether forwardChannelsLast() runs: the runtime lays images out
    // channels-last itself (libtorch's convolutions), so an input made in
    // that layout needs no planar blob beside it and no copy into it.
    virtual bool takesChannelsLast() const { return false; }

    // Writes an input into an H x W CV_32FC3 Mat, the 1 x 3 x H x W input
    // laid out channels-last.
    using FillInput = std::function<void(cv::Mat& input)>;

    // Runs the network on a `size` input that `fill` writes into memory the
    // runtime lends for this call and frees once its first layer has read
    // it. Only when takesChannelsLast(); the result is as forward()'s.
    // Defined here, as every member is: the torch plug-in implements this
    // class without linking the engine library.
    virtual cv::Mat forwardChannelsLast(const cv::Size&, const FillInput&) {
        throw std::logic_error("this runtime takes planar blobs only");
    }
};

// How the torch runtime runs a network's graph. AsSaved: libtorch's own
// kernels, fed channels-last. OneDnn: libtorch's inference optimisation
// first moves the whole graph into oneDNN, its weights packed once at load;
// the plate reader then takes 0.6 of cv::dnn's time per read, where as saved
// it takes twice cv::dnn's. Only for networks whose conversion checks that
// form (scripts/models/to_torchscript.py plate): it changed the text
// detector's and recognizer's outputs. cv::dnn has one way.
enum class TorchGraph { AsSaved, OneDnn };

// Loads the network at `path` for `runtime`. Throws (cv::Exception or
// std::runtime_error) when the file is not a network that runtime can load,
// or the runtime itself is not installed.
// `threads` is the config's: how many threads one call may use.
std::unique_ptr<Network> loadNetwork(Runtime runtime, const std::string& path, int threads,
                                     TorchGraph graph = TorchGraph::AsSaved);

}  // namespace kavrix
