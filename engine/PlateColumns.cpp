/*
 * Scores how well a plate text explains a reader's per-step class probabilities, summing over
 * every alignment of the text to the steps as CTC does. The class map from plateColumnOfClass
 * drives foldToPlateColumns, whose matrix plateTextLogProb reads, either directly or after
 * withLookAlikes has raised some columns. Column 0 stands for the blank and for whatever is not a
 * plate character.
 */
#include "PlateColumns.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "PlateCandidates.h"
#include "PlateTemplates.h"

namespace kavrix {
namespace {

// Floors each column's probability, so one column a reader is very sure of
// cannot veto a text on its own with minus infinity.
constexpr double epsilon = 1e-6;

int columnOfChar(char c) {
    if (c >= '0' && c <= '9') return 1 + (c - '0');
    if (c >= 'A' && c <= 'Z') return 11 + (c - 'A');
    return 0;
}

// Returns log(exp(a) + exp(b)) with the larger term factored out, so very small probabilities do
// not underflow. The infinity check also keeps two impossible paths from giving NaN.
double logSum(double a, double b) {
    if (a < b) std::swap(a, b);
    if (b == -std::numeric_limits<double>::infinity()) return a;
    return a + std::log1p(std::exp(b - a));
}

}  // namespace

// Class 0 is the blank, so class c belongs to symbols[c - 1]; classes beyond the symbol list stay
// in column 0.
std::vector<int> plateColumnOfClass(const std::vector<std::string>& symbols, int classes) {
    std::vector<int> column(std::max(classes, 1), 0);
    for (int c = 1; c < classes && c - 1 < static_cast<int>(symbols.size()); ++c) {
        column[c] = columnOfChar(plateChar(symbols[c - 1]));
    }
    return column;
}

cv::Mat foldToPlateColumns(const cv::Mat& probs, const std::vector<int>& columnOfClass) {
    cv::Mat folded(probs.rows, plateColumnCount, CV_32F, cv::Scalar::all(0));
    const int classes = std::min<int>(probs.cols, static_cast<int>(columnOfClass.size()));
    for (int t = 0; t < probs.rows; ++t) {
        const float* p = probs.ptr<float>(t);
        float* f = folded.ptr<float>(t);
        // Classes sharing a column add up: 'a' at 0.3 and 'A' at 0.5 give 0.8.
        for (int c = 0; c < classes; ++c) f[columnOfClass[c]] += p[c];
    }
    return folded;
}

cv::Mat withLookAlikes(const cv::Mat& plateColumns, float factor) {
    static const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    cv::Mat out = plateColumns.clone();
    for (char read : alphabet) {
        for (char cls : {'L', 'D'}) {
            const char twin = lookAlike(read, cls);
            if (!twin) continue;
            const int from = columnOfChar(read), to = columnOfChar(twin);
            for (int t = 0; t < out.rows; ++t) {
                float& target = out.at<float>(t, to);
                // Reads the untouched input, so a raised twin cannot raise its own twin in turn.
                // At factor 0.2, a 0.9 lifts its twin to at least 0.18; rows may then sum to more
                // than 1.
                target = std::max(target, factor * plateColumns.at<float>(t, from));
            }
        }
    }
    return out;
}

double plateTextLogProb(const cv::Mat& plateColumns, const std::string& text) {
    const double floor = static_cast<double>(plateColumns.rows > 0 ? plateColumns.rows : 1) * std::log(epsilon);
    if (plateColumns.rows == 0) return floor;
    // The text with a blank before, between and after its characters.
    std::vector<int> label(2 * text.size() + 1, 0);
    // "AB" becomes 0, 11, 0, 12, 0.
    for (std::size_t i = 0; i < text.size(); ++i) label[2 * i + 1] = columnOfChar(text[i]);
    const int states = static_cast<int>(label.size());
    const double none = -std::numeric_limits<double>::infinity();
    auto logProb = [&](int t, int state) {
        return std::log(std::max<double>(epsilon, plateColumns.at<float>(t, label[state])));
    };
    std::vector<double> alpha(states, none), next(states);
    // A path may start only on the leading blank or the first character.
    alpha[0] = logProb(0, 0);
    if (states > 1) alpha[1] = logProb(0, 1);
    for (int t = 1; t < plateColumns.rows; ++t) {
        for (int s = 0; s < states; ++s) {
            double reach = alpha[s];
            if (s >= 1) reach = logSum(reach, alpha[s - 1]);
            // A character may follow the one before it directly unless the two
            // are the same, which a blank must separate.
            if (s >= 2 && label[s] != 0 && label[s] != label[s - 2]) reach = logSum(reach, alpha[s - 2]);
            next[s] = reach == none ? none : reach + logProb(t, s);
        }
        alpha.swap(next);
    }
    // A complete path ends on the last character or the blank after it. A text too long for the
    // rows reaches neither and gets the floor: "AA" needs three rows, for A, blank, A.
    double total = alpha[states - 1];
    if (states > 1) total = logSum(total, alpha[states - 2]);
    return std::max(total, floor);
}

}  // namespace kavrix
