#include "PlateCandidates.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kavrix {
namespace {

// A look-alike stands in for a character the recognizer did not offer; it
// counts for less than a character it did offer with the same probability.
// The confidence is a geometric mean, which dilutes this cost over the
// plate, so it is steep: at 0.35 two look-alikes in a six-character US
// plate still beat the catch-all layout's prior and turned right readings
// into wrong ones (N2427E into NZ4Z7E). Chosen on the training photos
// (0.35, 0.2, 0.1); the validation photos did not change.
constexpr float lookAlikeFactor = 0.2f;
// Partial readings kept per (characters used, positions filled) cell.
constexpr std::size_t beamWidth = 10;

// Skip probability of a character read as a plate character with
// certainty. Such a character is never skipped: a plate is not made by
// dropping what was clearly read on the line.
constexpr float certainSkip = 0.01f;

struct Partial {
    float matched = 1;  // product of the chosen characters' probabilities
    float skipped = 1;  // product of the skipped characters' skip probabilities
    std::string text;
    std::vector<float> conf;
    float rank = 1;     // the candidate confidence this partial leads to
};

// Characters weigh through their geometric mean, so that readings of
// different lengths compare fairly; each skipped character weighs by the
// square root of its skip probability, which makes dropping a doubtful
// character expensive (0.04 -> 0.2) and dropping a likely separator cheap.
float rankOf(const Partial& p, std::size_t length) {
    return std::pow(p.matched, 1.f / std::max<std::size_t>(1, length)) * p.skipped;
}

void keepBest(std::vector<Partial>& cell, Partial p) {
    for (Partial& q : cell) {
        if (q.text == p.text) {
            if (p.rank > q.rank) q = std::move(p);
            return;
        }
    }
    cell.push_back(std::move(p));
    if (cell.size() > beamWidth * 2) {
        std::sort(cell.begin(), cell.end(),
                  [](const Partial& a, const Partial& b) { return a.rank > b.rank; });
        cell.resize(beamWidth);
    }
}

// Options of one slot that fit the class, with look-alikes of options that
// do not.
std::vector<std::pair<char, float>> fittingOptions(const PlateSlot& slot, char cls,
                                                   const std::string& letters) {
    std::vector<std::pair<char, float>> out;
    auto add = [&out](char c, float p) {
        for (auto& o : out) {
            if (o.first == c) {
                o.second = std::max(o.second, p);
                return;
            }
        }
        out.emplace_back(c, p);
    };
    for (const auto& [c, p] : slot.options) {
        if (fitsClass(c, cls, letters)) {
            add(c, p);
        } else if (char twin = lookAlike(c, cls); twin && fitsClass(twin, cls, letters)) {
            add(twin, p * lookAlikeFactor);
        }
    }
    return out;
}

// Best readings of the slots as this layout, by dynamic programming over
// (slots consumed, positions filled).
std::vector<Partial> fitMask(const std::vector<PlateSlot>& slots, const std::string& pattern,
                             const std::string& letters) {
    const std::size_t n = slots.size(), m = pattern.size();
    if (n < m) return {};
    std::vector<std::vector<std::vector<Partial>>> dp(n + 1, std::vector<std::vector<Partial>>(m + 1));
    dp[0][0].push_back(Partial{});
    for (std::size_t i = 0; i < n; ++i) {
        // Positions reachable: at least m - (n - i) must already be filled.
        for (std::size_t j = 0; j <= std::min(i, m); ++j) {
            if (dp[i][j].empty()) continue;
            std::sort(dp[i][j].begin(), dp[i][j].end(),
                      [](const Partial& a, const Partial& b) { return a.rank > b.rank; });
            if (dp[i][j].size() > beamWidth) dp[i][j].resize(beamWidth);
            // Skip only what may not belong to the plate, and only while
            // enough slots remain for the layout.
            if (slots[i].skip > certainSkip && n - i - 1 >= m - j) {
                for (const Partial& p : dp[i][j]) {
                    Partial next = p;
                    next.skipped *= std::sqrt(slots[i].skip);
                    next.rank = rankOf(next, m);
                    keepBest(dp[i + 1][j], std::move(next));
                }
            }
            if (j == m) continue;
            for (const auto& [c, prob] : fittingOptions(slots[i], pattern[j], letters)) {
                for (const Partial& p : dp[i][j]) {
                    Partial next = p;
                    next.matched *= prob;
                    next.text += c;
                    next.conf.push_back(prob);
                    next.rank = rankOf(next, m);
                    keepBest(dp[i + 1][j + 1], std::move(next));
                }
            }
        }
    }
    return dp[n][m];
}

// Text that is on many pictures of cars without being a plate: the date a
// camera stamps into the corner (2014-06-17, whichever look-alikes the
// template turned its digits into), and words of signs, stickers and dealer
// frames (no digit at all).
float plausibility(const std::string& text) {
    bool anyDigit = false, allDigits = true;
    std::string digits;  // the text with letters read as their digit twins
    for (char c : text) {
        bool digit = c >= '0' && c <= '9';
        anyDigit |= digit;
        allDigits &= digit;
        char d = digit ? c : lookAlike(c, 'D');
        if (d) digits += d;
    }
    if (!anyDigit) return 0.3f;
    // Digits only, starting with a year: a date, in whatever order and with
    // whatever separators the camera printed it.
    if (digits.size() == text.size() && text.size() >= 6 &&
        (digits.compare(0, 2, "19") == 0 || digits.compare(0, 2, "20") == 0)) {
        return 0.1f;
    }
    // Phone numbers on vans and dealer frames are digits only; plates mostly
    // mix letters in, so a mixed reading wins a close call.
    return allDigits ? 0.95f : 1.f;
}

// The candidates most confident first (equal ones by text), at most `limit`.
std::vector<PlateCandidate> bestFirst(std::map<std::string, PlateCandidate> byText, int limit) {
    std::vector<PlateCandidate> out;
    for (auto& entry : byText) out.push_back(std::move(entry.second));
    std::stable_sort(out.begin(), out.end(), [](const PlateCandidate& a, const PlateCandidate& b) {
        return a.confidence > b.confidence;
    });
    if (static_cast<int>(out.size()) > limit) out.resize(limit);
    return out;
}

}  // namespace

char plateChar(const std::string& symbol) {
    if (symbol.size() == 1) {
        char c = symbol[0];
        if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return c;
        return 0;
    }
    // Full-width forms U+FF10-FF19, U+FF21-FF3A, U+FF41-FF5A: EF BC/BD xx.
    if (symbol.size() == 3 && static_cast<unsigned char>(symbol[0]) == 0xEF) {
        unsigned code = 0xF000 | ((static_cast<unsigned char>(symbol[1]) & 0x3F) << 6) |
                        (static_cast<unsigned char>(symbol[2]) & 0x3F);
        if (code >= 0xFF10 && code <= 0xFF19) return static_cast<char>('0' + code - 0xFF10);
        if (code >= 0xFF21 && code <= 0xFF3A) return static_cast<char>('A' + code - 0xFF21);
        if (code >= 0xFF41 && code <= 0xFF5A) return static_cast<char>('A' + code - 0xFF41);
    }
    return 0;
}

std::vector<PlateSlot> plateSlots(const std::vector<CharSlot>& reading) {
    std::vector<PlateSlot> slots;
    for (const CharSlot& cs : reading) {
        PlateSlot slot;
        float plateMass = 0;
        for (const CharOption& o : cs.options) {
            char c = plateChar(o.symbol);
            if (!c) continue;
            plateMass += o.prob;
            auto same = std::find_if(slot.options.begin(), slot.options.end(),
                                     [c](const auto& x) { return x.first == c; });
            if (same != slot.options.end()) {
                same->second += o.prob;  // 'o' and 'O' are the same plate letter
            } else {
                slot.options.emplace_back(c, o.prob);
            }
        }
        if (slot.options.empty()) continue;  // certainly not a plate character
        std::sort(slot.options.begin(), slot.options.end(),
                  [](const auto& a, const auto& b) { return a.second > b.second; });
        slot.skip = std::clamp(1.f - plateMass, certainSkip, 1.f);
        // The recognizer's own first choice was a dash, dot or the like: most
        // likely a separator between groups of the plate.
        if (!plateChar(cs.options.front().symbol)) slot.skip = std::max(slot.skip, 0.8f);
        slots.push_back(std::move(slot));
    }
    return slots;
}

std::vector<PlateCandidate> plateCandidates(const std::vector<PlateSlot>& slots,
                                            const std::vector<const PlateTemplate*>& templates,
                                            int minLength, int maxLength, int limit) {
    std::map<std::string, PlateCandidate> byText;
    for (const PlateTemplate* t : templates) {
        for (const PlateMask& mask : t->masks) {
            int length = static_cast<int>(mask.pattern.size());
            if (length < minLength || length > maxLength) continue;
            for (Partial& p : fitMask(slots, mask.pattern, t->letters)) {
                float score = p.rank * mask.prior * plausibility(p.text);
                auto it = byText.find(p.text);
                if (it != byText.end() && it->second.confidence >= score) continue;
                byText[p.text] = {p.text, std::move(p.conf), score, t->name, mask.prior};
            }
        }
    }
    return bestFirst(std::move(byText), limit);
}

std::vector<PlateCandidate> mergedReads(const std::vector<PlateCandidate>& first,
                                        const std::vector<PlateCandidate>& second, int limit) {
    std::map<std::string, PlateCandidate> byText;
    for (const auto* read : {&first, &second}) {
        for (const PlateCandidate& c : *read) {
            PlateCandidate zero{c.text, std::vector<float>(c.charConf.size(), 0.f), 0.f,
                                c.templateName, c.prior};
            PlateCandidate& m = byText.try_emplace(c.text, std::move(zero)).first->second;
            m.confidence += c.confidence / 2;
            for (std::size_t i = 0; i < m.charConf.size(); ++i) m.charConf[i] += c.charConf[i] / 2;
        }
    }
    return bestFirst(std::move(byText), limit);
}

bool correctToTemplate(const std::string& text, const std::vector<const PlateTemplate*>& templates,
                       std::string& corrected, std::string& templateName) {
    std::vector<PlateSlot> slots;
    for (char c : text) slots.push_back({{{c, 1.f}}, 0.f});
    int length = static_cast<int>(text.size());
    std::vector<PlateCandidate> best = plateCandidates(slots, templates, length, length, 1);
    if (best.empty()) return false;
    corrected = best[0].text;
    templateName = best[0].templateName;
    return true;
}

}  // namespace kavrix
