#include "PlateTextReader.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "CtcDecode.h"
#include "ReadAverage.h"
#include "Recognizer.h"

namespace kavrix {
namespace {

constexpr int inputWidth = 128, inputHeight = 32;
constexpr int optionsPerChar = 5;
// A first read with every character at least this probable is kept without
// asking the other models (see the class comment).
constexpr float sureCharacter = 0.99f;
// A detector line covers the characters; the labelled plate boxes the
// network learnt from reach about this much further (frame, state name).
constexpr float plateWidthPerLine = 1.15f, plateHeightPerLine = 1.8f;
// Width per height a row of a two-row plate is padded to: about a one-row
// plate's cut. Anything from 2.5 to 4 read synthetic three-letter rows alike.
constexpr float rowPlateAspect = 3.f;

const std::vector<std::string>& plateSymbols() {
    static const std::vector<std::string> symbols = [] {
        std::vector<std::string> s;
        for (char c : std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ")) s.push_back(std::string(1, c));
        return s;
    }();
    return symbols;
}

// The plate area around a text line, as the network saw plates in training.
cv::RotatedRect plateAroundLine(const cv::RotatedRect& line) {
    return cv::RotatedRect(line.center,
                           cv::Size2f(line.size.width * plateWidthPerLine, line.size.height * plateHeightPerLine),
                           line.angle);
}

// One row of class probabilities per column (softmax per column) of the
// network's scores for `blob`.
cv::Mat columnProbabilities(Network& net, const cv::Mat& blob) {
    const cv::Mat out = net.forward(blob);  // [1, 37, 1, 32] scores, class by column
    const int classes = out.size[1], columns = out.size[3];
    // A copy: the network's output memory is its own again at the next call.
    cv::Mat probs = cv::Mat(classes, columns, CV_32F, const_cast<float*>(out.ptr<float>())).t();
    for (int t = 0; t < probs.rows; ++t) {
        cv::Mat row = probs.row(t);
        double top = 0;
        cv::minMaxLoc(row, nullptr, &top);
        cv::exp(row - top, row);
        row /= cv::sum(row)[0];
    }
    return probs;
}

// Also true of a read of no characters: the first read leads, so the others
// cannot add any.
bool sureOfEveryCharacter(const std::vector<CharSlot>& read) {
    return std::all_of(read.begin(), read.end(), [](const CharSlot& c) {
        return !c.options.empty() && c.options.front().prob >= sureCharacter;
    });
}

}  // namespace

cv::RotatedRect lineInPlate(const cv::Rect& plate) {
    const cv::Point2f centre(float(plate.x) + float(plate.width) / 2, float(plate.y) + float(plate.height) / 2);
    return cv::RotatedRect(
        centre, cv::Size2f(float(plate.width) / plateWidthPerLine, float(plate.height) / plateHeightPerLine), 0.f);
}

PlateTextReader::PlateTextReader(std::vector<std::unique_ptr<Network>> nets) : nets_(std::move(nets)) {
    if (nets_.empty()) throw std::invalid_argument("no plate reader model");
}

cv::Mat plateCut(const cv::Mat& bgr, const cv::RotatedRect& line, float stretch) {
    const cv::RotatedRect plate = plateAroundLine(line);
    // Cut at the plate's own resolution; the network's input is made from it
    // exactly as in training.
    const int height = std::max(8, static_cast<int>(std::lround(plate.size.height)));
    return cutLine(bgr, plate, height, 8 * height, stretch);
}

std::vector<CharSlot> PlateTextReader::read(const cv::Mat& bgr, const cv::RotatedRect& box, float stretch) {
    return readCut(plateCut(bgr, box, stretch));
}

std::vector<CharSlot> PlateTextReader::readRow(const cv::Mat& bgr, const cv::RotatedRect& box) {
    const cv::Mat cut = plateCut(bgr, box, 1.f);
    const int width = static_cast<int>(std::lround(rowPlateAspect * cut.rows));
    if (cut.cols >= width) return readCut(cut);
    const int left = (width - cut.cols) / 2;
    cv::Mat padded;
    cv::copyMakeBorder(cut, padded, 0, 0, left, width - cut.cols - left, cv::BORDER_REPLICATE);
    return readCut(padded);
}

std::vector<CharSlot> PlateTextReader::readCut(const cv::Mat& cut) {
    cv::Mat grey, small, input;
    if (cut.channels() == 3) {
        cv::cvtColor(cut, grey, cv::COLOR_BGR2GRAY);
    } else {
        grey = cut;
    }
    cv::resize(grey, small, cv::Size(inputWidth, inputHeight), 0, 0,
               grey.rows > inputHeight ? cv::INTER_AREA : cv::INTER_LINEAR);
    small.convertTo(input, CV_32F, 1 / 127.5, -1);
    const cv::Mat blob = cv::dnn::blobFromImage(input);
    std::vector<std::vector<CharSlot>> reads{ctcDecode(columnProbabilities(*nets_.front(), blob), plateSymbols(),
                                                       optionsPerChar)};
    if (nets_.size() == 1 || sureOfEveryCharacter(reads.front())) return reads.front();
    for (std::size_t n = 1; n < nets_.size(); ++n)
        reads.push_back(ctcDecode(columnProbabilities(*nets_[n], blob), plateSymbols(), optionsPerChar));
    return averageReads(reads, optionsPerChar);
}

bool PlateTextReader::warmUp(std::string& why) {
    const cv::Mat blob = cv::dnn::blobFromImage(cv::Mat(inputHeight, inputWidth, CV_32F, cv::Scalar::all(0)));
    const int classes = static_cast<int>(plateSymbols().size()) + 1;
    for (const std::unique_ptr<Network>& net : nets_) {
        const cv::Mat out = net->forward(blob);
        if (out.dims != 4 || out.size[0] != 1 || out.size[1] != classes || out.size[2] != 1 || out.size[3] <= 1) {
            why = "the plate reader does not give " + std::to_string(classes) +
                  " classes per column: not the trained plate reader";
            return false;
        }
    }
    return true;
}

}  // namespace kavrix
