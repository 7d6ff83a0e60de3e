#include "Network.h"

#include <opencv2/dnn.hpp>

#include "TorchRuntime.h"

namespace kavrix {
namespace {

class OpenCvNetwork : public Network {
public:
    explicit OpenCvNetwork(const std::string& path) : net_(cv::dnn::readNetFromONNX(path)) {}

    cv::Mat forward(const cv::Mat& blob) override {
        net_.setInput(blob);
        return net_.forward();
    }

private:
    cv::dnn::Net net_;
};

}  // namespace

std::unique_ptr<Network> loadNetwork(Runtime runtime, const std::string& path, int threads, TorchGraph graph) {
    // OpenCV's thread count is set process-wide by the engine (cv::setNumThreads).
    if (runtime == Runtime::Torch) return loadTorchNetwork(path, threads, graph);
    return std::make_unique<OpenCvNetwork>(path);
}

}  // namespace kavrix
