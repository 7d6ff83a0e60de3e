/*
 * Turns a rotated text box in a photo into characters with runner-up options. The box is cut
 * upright at the network's height, the width of that cut picks one of the loaded networks, and the
 * padded input's scores go to ctcDecode together with the dictionary. The networks stay sorted by
 * input width, and both the choice of network and the widest allowed cut rest on that order. The
 * constructor adds the first network, so there is one to fall back on before any read.
 */
#include "Recognizer.h"

#include "CtcDecode.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace kavrix {
namespace {

constexpr int inputHeight = 48;
// Runner-up classes kept per character: enough to find the letter/digit
// twin of a look-alike, few enough to keep candidate generation cheap.
constexpr int optionsPerChar = 5;

std::vector<std::string> readDictionary(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<std::string> symbols;
    for (std::string line; std::getline(in, line);) {
        // Files with Windows line ends would otherwise leave a carriage return inside each symbol.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Empty lines are kept too: a symbol's position gives its class number, so skipping one
        // would shift all the classes after it.
        symbols.push_back(line);
    }
    // The network's last class is a space, which the file does not list.
    symbols.push_back(" ");
    return symbols;
}

}  // namespace

cv::Point2f readingDirection(const cv::RotatedRect& box) {
    const double rad = box.angle * CV_PI / 180;
    const cv::Point2f u(float(std::cos(rad)), float(std::sin(rad)));
    // A box at 170 degrees gives about (-0.98, 0.17), which flips to (0.98, -0.17), the same line
    // read from the left.
    return u.x < 0 ? -u : u;
}

cv::Mat cutLine(const cv::Mat& bgr, const cv::RotatedRect& box, int height, int maxWidth,
                float stretch) {
    const cv::Point2f u = readingDirection(box);
    // A quarter turn from u, pointing down the image since y grows downward: (1, 0) gives (0, 1).
    cv::Point2f v(-u.y, u.x);
    cv::Point2f halfW = u * (box.size.width / 2), halfH = v * (box.size.height / 2);
    cv::Point2f src[3] = {box.center - halfW - halfH, box.center + halfW - halfH,
                          box.center - halfW + halfH};
    float aspect = stretch * box.size.width / std::max(1.f, box.size.height);
    // A 200x40 box at height 48 and stretch 1 has aspect 5 and becomes 240 wide. Past maxWidth the
    // line is squeezed, not cropped, because the corners below map to the clamped width.
    int width = std::clamp(static_cast<int>(std::ceil(height * aspect)), 1, maxWidth);
    cv::Point2f dst[3] = {{0, 0}, {float(width), 0}, {0, float(height)}};
    cv::Mat line;
    cv::warpAffine(bgr, line, cv::getAffineTransform(src, dst), cv::Size(width, height),
                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return line;
}

Recognizer::Recognizer(std::unique_ptr<Network> network, const std::string& dictionaryPath,
                       int inputWidth)
    : symbols_(readDictionary(dictionaryPath)) {
    networks_.push_back({inputWidth, std::move(network)});
}

void Recognizer::addNarrowModel(std::unique_ptr<Network> network, int inputWidth) {
    networks_.push_back({inputWidth, std::move(network)});
    // networkFor takes the first network that is wide enough, so the order must be restored after
    // each addition.
    std::sort(networks_.begin(), networks_.end(),
              [](const SizedNetwork& a, const SizedNetwork& b) { return a.inputWidth < b.inputWidth; });
}

Recognizer::SizedNetwork& Recognizer::networkFor(int lineWidth) {
    for (SizedNetwork& n : networks_) {
        if (n.inputWidth >= lineWidth) return n;
    }
    return networks_.back();
}

std::vector<CharSlot> Recognizer::read(const cv::Mat& bgr, const cv::RotatedRect& box,
                                       float stretch) {
    return readLine(cutLine(bgr, box, inputHeight, networks_.back().inputWidth, stretch));
}

bool Recognizer::warmUp(std::string& why) {
    const int classes = static_cast<int>(symbols_.size()) + 1;
    for (SizedNetwork& n : networks_) {
        cv::Mat input(inputHeight, n.inputWidth, CV_32FC3, cv::Scalar::all(0));
        cv::Mat out = n.net->forward(cv::dnn::blobFromImage(input));
        if (out.dims != 3 || out.size[0] != 1 || out.size[1] < 1 || out.size[2] != classes) {
            why = "the recognizer (input width " + std::to_string(n.inputWidth) +
                  ") does not give one class per dictionary symbol (" + std::to_string(classes) +
                  " with the blank): not a text recognizer, or the wrong dictionary";
            return false;
        }
    }
    return true;
}

std::vector<CharSlot> Recognizer::readLine(const cv::Mat& line) {
    double aspect = double(line.cols) / std::max(1, line.rows);
    // A 96x32 line has aspect 3 and needs 144 columns at height 48.
    int natural = std::max(1, static_cast<int>(std::ceil(inputHeight * aspect)));
    SizedNetwork& network = networkFor(natural);
    cv::Mat scaled = line;
    int width = std::min(natural, network.inputWidth);
    if (line.rows != inputHeight || line.cols != width) {
        cv::resize(line, scaled, cv::Size(width, inputHeight), 0, 0, cv::INTER_LINEAR);
    }
    // Scaled to [-1, 1]; the padding right of the line is 0, the mid grey the
    // network was trained with.
    cv::Mat input(inputHeight, network.inputWidth, CV_32FC3, cv::Scalar::all(0));
    // The target is a view into `input` of the same size and type, so convertTo writes in place
    // and leaves the padding as it was. Pixel 0 becomes -1 and 255 becomes 1.
    scaled.convertTo(input(cv::Rect(0, 0, scaled.cols, scaled.rows)), CV_32FC3, 1 / 127.5, -1);
    cv::Mat out = network.net->forward(cv::dnn::blobFromImage(input));  // [1, T, C] per time step
    // This matrix only wraps the memory of `out`, which must therefore outlive the decode.
    return ctcDecode(cv::Mat(out.size[1], out.size[2], CV_32F, out.ptr<float>()), symbols_, optionsPerChar);
}

}  // namespace kavrix
