/*
 * Walks the rows in time order and turns each run of one winning symbol class into a slot of
 * ranked symbols. slots and bestProb are appended to and overwritten together, so their last
 * entries describe the same run.
 */
#include "CtcDecode.h"

#include <algorithm>
#include <numeric>

namespace kavrix {

std::vector<CharSlot> ctcDecode(const cv::Mat& probs, const std::vector<std::string>& symbols, int options) {
    const int steps = probs.rows, classes = probs.cols;
    // Counts the blank too: 10 symbols and 13 classes give 11, so steps won by class 11 or 12
    // yield nothing.
    const int known = std::min<int>(classes, static_cast<int>(symbols.size()) + 1);
    std::vector<CharSlot> slots;
    std::vector<float> bestProb;  // per slot: the peak probability of its class
    int previous = 0;
    for (int t = 0; t < steps; ++t) {
        const float* p = probs.ptr<float>(t);
        int best = static_cast<int>(std::max_element(p, p + classes) - p);
        bool sameRun = best == previous;
        // Updated before the skips so that a blank ends a run: winners 5, 5, 0, 5 give two
        // characters.
        previous = best;
        if (best == 0 || best >= known) continue;
        // Peaks of 0.6, 0.9, 0.7 in one run keep the 0.9 step's options.
        if (sameRun && !slots.empty() && p[best] <= bestProb.back()) continue;
        // Never more options than there are symbols.
        std::vector<int> order(known - 1);
        std::iota(order.begin(), order.end(), 1);
        const int kept = std::min<int>(options, static_cast<int>(order.size()));
        std::partial_sort(order.begin(), order.begin() + kept, order.end(),
                          [p](int a, int b) { return p[a] > p[b]; });
        CharSlot slot;
        for (int k = 0; k < kept; ++k) slot.options.push_back({symbols[order[k] - 1], p[order[k]]});
        if (sameRun && !slots.empty()) {
            slots.back() = std::move(slot);
            bestProb.back() = p[best];
        } else {
            slots.push_back(std::move(slot));
            bestProb.push_back(p[best]);
        }
    }
    return slots;
}

}  // namespace kavrix
