#include "Detector.h"

#include <algorithm>

namespace kavrix {

std::vector<Strip> stripsAcross(int width, int count) {
    if (count <= 1) return {{0, width, 0, width}};
    const int total = width + stripOverlap * (count - 1);
    // The overlaps are run twice, so they are added to the width before it is shared out, and the
    // share is rounded up to 32. For 960 columns in 2 strips: 960 + 128 = 1088, half is 544,
    // already a multiple of 32, giving strips 0-544 and 416-960.
    const int stripWidth = std::min(width, (total / count + 31) / 32 * 32);
    std::vector<Strip> strips(count);
    for (int i = 0; i < count; ++i) {
        // Spread evenly, the first at the left edge and the last at the right.
        strips[i].begin = i == count - 1 ? width - stripWidth : (width - stripWidth) * i / (count - 1) / 32 * 32;
        strips[i].end = strips[i].begin + stripWidth;
    }
    strips.front().ownBegin = 0;
    strips.back().ownEnd = width;
    for (int i = 0; i + 1 < count; ++i) {
        // The seam lies midway through the overlap, so the owned ranges tile the map without gap
        // or repeat. With strips 0-544 and 416-960 it is column 480.
        strips[i].ownEnd = strips[i + 1].ownBegin = (strips[i].end + strips[i + 1].begin) / 2;
    }
    return strips;
}

Detector::Detector(std::shared_ptr<Network> network, DetectorOptions options, int strips,
                   std::shared_ptr<PlanarInput> input)
    : net_(std::move(network)),
      options_(options),
      strips_(stripsAcross(options.inputSize.width, strips)),
      input_(input ? std::move(input) : std::make_shared<PlanarInput>()) {}

cv::Mat Detector::runNetwork(const cv::Mat& bgr, cv::Size& scaled) {
    const int h = options_.inputSize.height;
    if (net_->takesChannelsLast()) {
        // Each strip's input is made from the scaled photo alone, in the
        // runtime's memory: no input of the whole width is kept.
        scaled = dbScaled(bgr, options_.inputSize, *input_);
        const cv::Mat& photo = input_->scaled;
        return runStrips(scaled.width, [&](const Strip& s) {
            return net_->forwardChannelsLast(cv::Size(s.end - s.begin, h),
                                             [&](cv::Mat& input) { dbChannelsLastInput(photo, s.begin, input); });
        });
    }
    const cv::Mat& input = dbInput(bgr, options_.inputSize, *input_, scaled);
    // The blob's channels stacked as rows: a strip is a column range of it,
    // copied out unless it is the whole blob.
    const cv::Mat planes(3 * h, options_.inputSize.width, CV_32F, const_cast<float*>(input.ptr<float>()));
    return runStrips(scaled.width, [&](const Strip& s) {
        if (s.end - s.begin == planes.cols) return net_->forward(input);
        cv::Mat part = planes.colRange(s.begin, s.end).clone();
        const int partSize[] = {1, 3, h, s.end - s.begin};
        return net_->forward(cv::Mat(4, partSize, CV_32F, part.ptr<float>()));
    });
}

cv::Mat Detector::runStrips(int coveredColumns, const std::function<cv::Mat(const Strip&)>& runStrip) {
    if (strips_.size() == 1) return runStrip(strips_[0]);
    const int h = options_.inputSize.height, w = options_.inputSize.width;
    const int mapSize[] = {1, 1, h, w};
    cv::Mat map(4, mapSize, CV_32F, cv::Scalar(0));
    cv::Mat whole(h, w, CV_32F, map.ptr<float>());  // the map as rows and columns
    for (const Strip& s : strips_) {
        if (s.begin >= coveredColumns) break;  // padding only: no text there
        const cv::Mat out = runStrip(s);
        if (out.total() != static_cast<std::size_t>(h) * (s.end - s.begin)) return out;  // warmUp tells
        const cv::Mat prob(h, s.end - s.begin, CV_32F, const_cast<float*>(out.ptr<float>()));
        prob.colRange(s.ownBegin - s.begin, s.ownEnd - s.begin).copyTo(whole.colRange(s.ownBegin, s.ownEnd));
    }
    return map;
}

bool Detector::warmUp(std::string& why) {
    cv::Size scaled;
    // A black image of the full input size leaves no padding, so every strip is tried.
    return dbOutputFits(runNetwork(cv::Mat(options_.inputSize, CV_8UC3, cv::Scalar::all(0)), scaled),
                        options_.inputSize, why);
}

std::vector<TextRegion> Detector::detect(const cv::Mat& bgr) {
    cv::Size scaled;
    const cv::Mat out = runNetwork(bgr, scaled);
    return dbRegions(out, scaled, bgr.size(), options_);
}

std::shared_ptr<Network> detectorNetwork(const EngineConfig& c) {
    if (c.runtime != Runtime::Torch) return nullptr;
    return loadNetwork(c.runtime, c.detectorModel, c.threads);
}

std::unique_ptr<Detector> configuredDetector(const EngineConfig& c, int width, int height,
                                             const std::shared_ptr<Network>& shared,
                                             const std::shared_ptr<PlanarInput>& input) {
    if (width == 0 || height == 0) return nullptr;
    DetectorOptions options{cv::Size(width, height), c.binaryThreshold, c.boxThreshold, c.unclipRatio};
    const long long area = 1LL * width * height, fullArea = 1LL * c.detectorWidth * c.detectorHeight;
    const int strips = static_cast<int>((area + fullArea - 1) / fullArea);
    std::shared_ptr<Network> network = shared ? shared : loadNetwork(c.runtime, c.detectorModel, c.threads);
    return std::make_unique<Detector>(std::move(network), options, strips, input);
}

}  // namespace kavrix
