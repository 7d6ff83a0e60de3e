#include "ReadAverage.h"

#include <algorithm>

namespace kavrix {

std::vector<CharSlot> averageReads(const std::vector<std::vector<CharSlot>>& reads, int options) {
    if (reads.empty()) return {};
    std::vector<CharSlot> joined = reads.front();
    int alike = 1;
    for (std::size_t r = 1; r < reads.size(); ++r) {
        if (reads[r].size() != joined.size()) continue;
        ++alike;
        for (std::size_t i = 0; i < joined.size(); ++i) {
            std::vector<CharOption>& into = joined[i].options;
            for (const CharOption& o : reads[r][i].options) {
                auto same = std::find_if(into.begin(), into.end(),
                                         [&o](const CharOption& x) { return x.symbol == o.symbol; });
                if (same == into.end())
                    into.push_back(o);
                else
                    same->prob += o.prob;
            }
        }
    }
    for (CharSlot& slot : joined) {
        for (CharOption& o : slot.options) o.prob /= static_cast<float>(alike);
        // Stable: options as likely as each other keep the first read's order.
        std::stable_sort(slot.options.begin(), slot.options.end(),
                         [](const CharOption& a, const CharOption& b) { return a.prob > b.prob; });
        if (slot.options.size() > static_cast<std::size_t>(options)) slot.options.resize(options);
    }
    return joined;
}

}  // namespace kavrix
