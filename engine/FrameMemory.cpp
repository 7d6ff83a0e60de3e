#include "FrameMemory.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>

#include "PlateTemplates.h"

namespace kavrix {
namespace {

// Characters a reader confuses by shape read as one: a frame that sees a
// zero where the last saw an O has read the same plate.
bool alike(char a, char b) {
    if (a == b) return true;
    for (char cls : {'L', 'D'}) {
        if (lookAlike(a, cls) == b || lookAlike(b, cls) == a) return true;
    }
    return false;
}

// Edit distance in which a look-alike substitution costs nothing. Plate
// texts are a dozen characters, so the full table is cheap.
int distance(const std::string& a, const std::string& b) {
    std::vector<int> row(b.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (std::size_t i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const int substituted = diagonal + (alike(a[i - 1], b[j - 1]) ? 0 : 1);
            diagonal = row[j];
            row[j] = std::min({substituted, row[j] + 1, row[j - 1] + 1});
        }
    }
    return row[b.size()];
}

float meanOf(const std::vector<float>& v) {
    return v.empty() ? 0.f : std::accumulate(v.begin(), v.end(), 0.f) / static_cast<float>(v.size());
}

// The consensus of reads of one plate: the length the reads weigh most for
// (each read weighing its mean character confidence), then at each position
// the character with the most confidence among the reads of that length.
// Reads of another length are left out of the vote: which of their
// characters was added or dropped is a guess. Ties go to the earlier read,
// and reads[0] is this frame's.
std::string consensus(const std::vector<const FrameMemoryRead*>& reads) {
    std::map<std::size_t, float> lengthWeight;
    for (const FrameMemoryRead* r : reads) lengthWeight[r->text.size()] += meanOf(r->charConfidence);
    std::size_t length = reads[0]->text.size();
    for (const auto& [len, weight] : lengthWeight) {
        if (weight > lengthWeight[length]) length = len;
    }
    std::string text(length, ' ');
    for (std::size_t i = 0; i < length; ++i) {
        std::vector<std::pair<char, float>> votes;  // in the order of reads
        for (const FrameMemoryRead* r : reads) {
            if (r->text.size() != length) continue;
            auto v = std::find_if(votes.begin(), votes.end(), [&](const auto& e) { return e.first == r->text[i]; });
            if (v == votes.end()) v = votes.insert(votes.end(), {r->text[i], 0.f});
            v->second += r->charConfidence[i];
        }
        text[i] = std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                  })->first;
    }
    return text;
}

// How surely the reads bear out `text`, their consensus: at its weakest
// character, the confidence the reads give that character, summed and
// divided by the number of reads. A read of another length, or with another
// character there, gives it nothing. So two frames that both read a
// character the reader doubted (a look-alike it corrected, a blurred glyph)
// bear it out no better than one frame would.
float support(const std::vector<const FrameMemoryRead*>& reads, const std::string& text) {
    if (text.empty()) return 0.f;
    float weakest = std::numeric_limits<float>::max();
    for (std::size_t i = 0; i < text.size(); ++i) {
        float sum = 0;
        for (const FrameMemoryRead* r : reads) {
            if (r->text.size() == text.size() && r->text[i] == text[i]) sum += r->charConfidence[i];
        }
        weakest = std::min(weakest, sum);
    }
    return weakest / static_cast<float>(reads.size());
}

FrameMemoryRead readOf(const PlateReading& p) {
    FrameMemoryRead r{p.text, {}};
    // The per-character confidences when the reader gave them, else the
    // plate's own for every character.
    if (p.chars.size() == p.text.size()) {
        for (const CharReading& c : p.chars) r.charConfidence.push_back(c.confidence);
    } else {
        r.charConfidence.assign(p.text.size(), p.confidence);
    }
    return r;
}

}  // namespace

bool sameNumber(const std::string& a, const std::string& b) { return distance(a, b) <= 1; }

std::string FrameMemory::refusal(int frames, int repeat) {
    if (frames < 1 || frames > maxFrames) {
        return "memoryNumberFrames " + std::to_string(frames) + " must be 1.." + std::to_string(maxFrames);
    }
    if (repeat < 1 || repeat > frames) {
        return "memoryNumberRepeat " + std::to_string(repeat) + " must be 1 or more and at most memoryNumberFrames " +
               std::to_string(frames);
    }
    return "";
}

void FrameMemory::configure(int frames, int repeat) {
    if (frames == frames_ && repeat == repeat_) return;
    frames_ = frames;
    repeat_ = repeat;
    clear();
}

void FrameMemory::clear() {
    window_.clear();
    confirmed_.clear();
    width_ = height_ = 0;
}

std::vector<const FrameMemoryRead*> FrameMemory::agreeing(const FrameMemoryRead& own) const {
    std::vector<const FrameMemoryRead*> found{&own};
    for (const std::vector<FrameMemoryRead>& frame : window_) {
        const FrameMemoryRead* closest = nullptr;
        int closestDistance = 2;
        for (const FrameMemoryRead& r : frame) {
            const int d = distance(own.text, r.text);
            if (d > 1) continue;
            if (!closest || d < closestDistance ||
                (d == closestDistance && meanOf(r.charConfidence) > meanOf(closest->charConfidence))) {
                closest = &r;
                closestDistance = d;
            }
        }
        if (closest) found.push_back(closest);
    }
    return found;
}

FrameMemory::Confirmed* FrameMemory::confirmedAs(const std::string& text) {
    for (Confirmed& c : confirmed_) {
        if (sameNumber(c.text, text)) return &c;
    }
    return nullptr;
}

bool FrameMemory::addFrame(ImageResult& result) {
    if (width_ != 0 && (result.width != width_ || result.height != height_)) {
        clear();
        return false;
    }
    width_ = result.width;
    height_ = result.height;
    ++frameNumber_;
    // Absent from more than frames_ frames in a row: a later sighting is
    // another vehicle, or the same one come back, and may open the gate again.
    confirmed_.erase(std::remove_if(confirmed_.begin(), confirmed_.end(),
                                    [&](const Confirmed& c) { return frameNumber_ - c.lastSeen - 1 > frames_; }),
                     confirmed_.end());
    // The earlier frames of the window: this one makes frames_.
    while (static_cast<int>(window_.size()) > frames_ - 1) window_.pop_front();

    std::vector<FrameMemoryRead> reads;
    reads.reserve(result.plates.size());  // agreeing() is handed a pointer into it
    for (PlateReading& p : result.plates) {
        reads.push_back(readOf(p));
        const std::vector<const FrameMemoryRead*> agree = agreeing(reads.back());
        p.remembered = true;
        p.frameText = p.text;
        p.frames = static_cast<int>(agree.size());
        Confirmed* known = confirmedAs(p.text);
        bool borneOut = false;
        if (p.frames >= repeat_) {
            p.text = consensus(agree);
            if (!known) known = confirmedAs(p.text);
            borneOut = support(agree, p.text) >= confirmFloor;
        }
        if (known) {
            p.repeat = true;
            known->lastSeen = frameNumber_;
        } else if (borneOut) {
            p.confirmed = true;
            confirmed_.push_back({p.text, frameNumber_});
        }
    }
    window_.push_back(std::move(reads));
    return true;
}

}  // namespace kavrix
