#include "PlateReader.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <opencv2/imgproc.hpp>

#include "CameraStamp.h"
#include "PlateTemplates.h"
#include "PlateTextReader.h"
#include "Recognizer.h"

namespace kavrix {
namespace {

// Two regions on one text line with a small gap between them (a plate whose
// number the detector split at a dash, a space or an emblem) are also read as
// one line.
bool sameLine(const TextRegion& a, const TextRegion& b) {
    const cv::RotatedRect &ra = a.box, &rb = b.box;
    float h = std::max(ra.size.height, rb.size.height);
    if (std::min(ra.size.height, rb.size.height) < 0.7f * h) return false;
    if (std::abs(ra.center.y - rb.center.y) > 0.4f * h) return false;
    float gap = std::abs(ra.center.x - rb.center.x) - (ra.size.width + rb.size.width) / 2;
    return gap < 1.2f * h && gap > -0.3f * h;
}

TextRegion joined(const TextRegion& a, const TextRegion& b) {
    std::vector<cv::Point2f> pts(8);
    a.box.points(pts.data());
    b.box.points(pts.data() + 4);
    cv::RotatedRect box = cv::minAreaRect(pts);
    if (box.size.height > box.size.width) {
        std::swap(box.size.width, box.size.height);
        box.angle += box.angle < 0 ? 90.f : -90.f;
    }
    return {box, std::min(a.score, b.score)};
}

std::vector<const PlateTemplate*> chosenTemplates(const ReaderSettings& s,
                                                  PlateTemplate& anyStorage) {
    std::vector<const PlateTemplate*> out;
    for (const std::string& name : s.templates) {
        if (const PlateTemplate* t = findTemplate(name)) out.push_back(t);
    }
    if (out.empty()) {
        anyStorage = anyPlate(std::max(1, s.minSymbols), std::min(12, s.maxSymbols));
        out.push_back(&anyStorage);
    }
    return out;
}

// The axis-aligned box around a detected line: what is read when lines are
// not straightened.
cv::RotatedRect upright(const cv::RotatedRect& line) {
    const cv::Rect2f r = line.boundingRect2f();
    return cv::RotatedRect((r.tl() + r.br()) * 0.5f, r.size(), 0.f);
}

// Whether `top` and `bottom` sit as the two rows of one plate: of about one
// height and width, overlapping along the line for most of the narrower
// row, and `bottom` 0.6 to two row heights lower. A detector line is grown
// about a character height beyond its characters, so the lines of rows set
// close together (a square plate's) overlap; 0.6 was chosen on rendered
// two-row scenes of another seed than the benchmark's. Looser than two lines of
// one block of text (stacked() below): a row of three large letters over a
// row of four characters is narrower than it.
bool plateRows(const cv::RotatedRect& top, const cv::RotatedRect& bottom) {
    const float h = std::max(top.size.height, bottom.size.height);
    if (std::min(top.size.height, bottom.size.height) < 0.5f * h) return false;
    const cv::Rect rt = top.boundingRect(), rb = bottom.boundingRect();
    const int narrower = std::min(rt.width, rb.width);
    if (std::max(rt.width, rb.width) > 2.5 * narrower) return false;
    const int along = std::min(rt.x + rt.width, rb.x + rb.width) - std::max(rt.x, rb.x);
    if (along < 0.6 * narrower) return false;
    const float dy = bottom.center.y - top.center.y;
    return dy > 0.6f * h && dy < 2.f * h;
}

// The top and bottom halves of a region about as high as it is wide: the
// detector takes the two rows of a plate set close together for one region.
std::pair<cv::RotatedRect, cv::RotatedRect> halves(const cv::RotatedRect& region) {
    const cv::Point2f u = readingDirection(region);
    const cv::Point2f down = cv::Point2f(-u.y, u.x) * (region.size.height / 4);
    const cv::Size2f half(region.size.width, region.size.height / 2);
    return {cv::RotatedRect(region.center - down, half, region.angle),
            cv::RotatedRect(region.center + down, half, region.angle)};
}

// A region narrower than this many heights may hold both rows of a plate.
constexpr float twoRowAspect = 2.2f;

// The plate around a text line, estimated from the region's proportions.
cv::Rect plateBox(const cv::RotatedRect& line, const PlateTemplate* t, const cv::Size& image) {
    float fw = t ? t->plateWidthPerText : 1.15f, fh = t ? t->plateHeightPerText : 1.6f;
    cv::RotatedRect plate(line.center, cv::Size2f(line.size.width * fw, line.size.height * fh),
                          line.angle);
    return plate.boundingRect() & cv::Rect(cv::Point(0, 0), image);
}

// The plate around the box of both its rows.
cv::Rect twoRowPlateBox(const cv::RotatedRect& rows, const cv::Size& image) {
    const cv::RotatedRect plate(rows.center, cv::Size2f(rows.size.width * 1.15f, rows.size.height * 1.2f), rows.angle);
    return plate.boundingRect() & cv::Rect(cv::Point(0, 0), image);
}

// Share of the smaller rectangle covered by the other.
double overlap(const cv::Rect& a, const cv::Rect& b) {
    double inter = (a & b).area();
    return inter / std::max(1, std::min(a.area(), b.area()));
}

// Whether two detections are the same text line: the quick and the full pass
// find a line with slightly different bounds.
bool sameRegion(const cv::RotatedRect& a, const cv::RotatedRect& b) {
    cv::Rect ra = a.boundingRect(), rb = b.boundingRect();
    double inter = (ra & rb).area();
    return inter > 0.8 * std::max(ra.area(), rb.area());
}

// Whether two lines sit one above the other as the lines of one block of
// text do: about as high, overlapping along the line, at most about a line
// apart.
bool stacked(const cv::RotatedRect& a, const cv::RotatedRect& b) {
    const float ha = a.size.height, hb = b.size.height;
    if (std::min(ha, hb) < 0.6f * std::max(ha, hb)) return false;
    const cv::Rect ra = a.boundingRect(), rb = b.boundingRect();
    const int along = std::min(ra.x + ra.width, rb.x + rb.width) - std::max(ra.x, rb.x);
    return along > 0.5 * std::min(ra.width, rb.width) && std::abs(a.center.y - b.center.y) < 1.8f * std::max(ha, hb);
}

PlateReading toReading(const std::vector<PlateCandidate>& all, const cv::Rect& box) {
    const PlateCandidate& best = all.front();
    PlateReading r;
    r.text = best.text;
    r.confidence = best.confidence;
    r.x = box.x, r.y = box.y, r.width = box.width, r.height = box.height;
    r.templateName = best.templateName;
    r.layoutPrior = best.prior;
    for (std::size_t i = 0; i < best.text.size(); ++i) {
        r.chars.push_back({std::string(1, best.text[i]), best.charConf[i]});
    }
    for (const PlateCandidate& c : all) r.candidates.push_back({c.text, c.confidence});
    return r;
}

// Characters of a plate the first reader may leave out of its reading and
// still have the fallback read the line.
constexpr std::size_t allowedDrop = 2;

// The fewest characters a plate read through these templates may have: the
// settings' minimum, or the shortest layout of the templates when that is
// longer (7 for "br", whatever the settings allow).
std::size_t shortestPlate(const ReaderSettings& s, const std::vector<const PlateTemplate*>& templates) {
    std::size_t shortest = 0;
    for (const PlateTemplate* t : templates) {
        for (const PlateMask& m : t->masks) {
            if (shortest == 0 || m.pattern.size() < shortest) shortest = m.pattern.size();
        }
    }
    return std::max(shortest, static_cast<std::size_t>(std::max(0, s.minSymbols)));
}

// How many characters of a reading are plate characters by its first choice.
std::size_t plateCharsRead(const std::vector<CharSlot>& reading) {
    return std::count_if(reading.begin(), reading.end(), [](const CharSlot& c) {
        return !c.options.empty() && plateChar(c.options.front().symbol) != 0;
    });
}

// The plate readings of one read, best first.
std::vector<PlateCandidate> fitted(const std::vector<CharSlot>& read, const ReaderSettings& s,
                                   const std::vector<const PlateTemplate*>& templates) {
    return plateCandidates(plateSlots(read), templates, s.minSymbols, s.maxSymbols, s.maxCandidates);
}

// As fitted, but none for a camera stamp: a clock is not a plate, however
// well it reads, in any of the reads.
std::vector<PlateCandidate> candidatesOf(const std::vector<CharSlot>& read, const ReaderSettings& s,
                                         const std::vector<const PlateTemplate*>& templates) {
    return isCameraStamp(read) ? std::vector<PlateCandidate>{} : fitted(read, s, templates);
}

// Whether a pass's result has a plate read with at least `bar` confidence:
// what ends the cascade.
bool hasPlateAtLeast(const ImageResult& result, float bar) {
    return !result.plates.empty() && result.plates[0].confidence >= bar;
}

// Whether a pass's best plate is read with at least `bar` confidence: with
// its layout's prior, or without it when a plate box read the same text.
// A plate that fits only a catch-all layout (a US vanity plate, prior 0.7)
// stays below the bar however surely it is read, and the full pass then
// read it again the same; the prior is there to doubt a text that fits no
// series, and a second finder reading the same text answers that doubt.
// Without that, the prior stands: a line read a character too long fits a
// catch-all layout surely too (BZM82227 for BZM2227). Nor does a box
// reading alone do without it: a box cut a character short reads surely as
// a catch-all plate (KC4Z3 for KC4Z3X).
bool passAtLeast(const ImageResult& result, float bar, const std::vector<std::string>& boxTexts) {
    if (hasPlateAtLeast(result, bar)) return true;
    if (result.plates.empty() || result.plates[0].confidence < bar * result.plates[0].layoutPrior) return false;
    return std::find(boxTexts.begin(), boxTexts.end(), result.plates[0].text) != boxTexts.end();
}

// The least sure character of a reading.
float weakestChar(const PlateCandidate& c) {
    return c.charConf.empty() ? 0.f : *std::min_element(c.charConf.begin(), c.charConf.end());
}

// Whether a result's best plate has no character as doubtful as one that
// sends a line to the fallback reader.
bool noDoubtfulChar(const ImageResult& result, const ReaderSettings& s) {
    const std::vector<CharReading>& chars = result.plates[0].chars;
    return std::all_of(chars.begin(), chars.end(), [&](const CharReading& c) { return c.confidence >= s.fallbackBelow; });
}

// The sizes, against its box, a plate is cut again at to confirm a box
// reading with a doubtful character, larger first: about how far the
// labelled boxes the reader learnt from stray, either way, since a plate
// box may come out looser or tighter than those. Cross-validated: the
// larger cut alone 91.2 %, both 91.7 %; a fifth larger instead, 90.3 %.
constexpr float confirmingCuts[] = {1.1f, 0.9f};

}  // namespace

std::vector<TextRegion> linesToRead(std::vector<TextRegion> regions, std::size_t limit) {
    if (regions.size() > limit) regions.resize(limit);
    std::size_t n = regions.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (sameLine(regions[i], regions[j])) regions.push_back(joined(regions[i], regions[j]));
        }
    }
    return regions;
}

std::vector<cv::Rect> windowsAround(const std::vector<cv::Rect>& boxes, const cv::Size& photo, const cv::Size& size,
                                    std::size_t limit) {
    const cv::Size window(std::min(size.width, photo.width), std::min(size.height, photo.height));
    std::vector<cv::Rect> windows;
    for (std::size_t i = 0; i < boxes.size() && i < limit; ++i) {
        const cv::Point centre(boxes[i].x + boxes[i].width / 2, boxes[i].y + boxes[i].height / 2);
        const bool seen = std::any_of(windows.begin(), windows.end(), [&](const cv::Rect& w) {
            const cv::Rect middle(w.x + w.width / 4, w.y + w.height / 4, w.width / 2, w.height / 2);
            return middle.contains(centre);
        });
        if (seen) continue;
        windows.emplace_back(std::clamp(centre.x - window.width / 2, 0, photo.width - window.width),
                             std::clamp(centre.y - window.height / 2, 0, photo.height - window.height), window.width,
                             window.height);
    }
    return windows;
}

cv::RotatedRect boxToRead(cv::RotatedRect line, const cv::Size& image) {
    const cv::Point2f u = readingDirection(line);
    if (u.x < 0.5f) return line;  // a steep line has no end at a side edge
    const float near = line.size.height / 3, past = line.size.height / 6;
    const float left = (line.center - u * (line.size.width / 2)).x;
    const float right = (line.center + u * (line.size.width / 2)).x;
    // How far each end moves out, along the line; never inwards.
    const float growLeft = left < near ? std::max(0.f, left + past) / u.x : 0.f;
    const float growRight = right > image.width - near ? std::max(0.f, image.width + past - right) / u.x : 0.f;
    line.size.width += growLeft + growRight;
    line.center += u * ((growRight - growLeft) / 2);
    return line;
}

PlateReader::PlateReader(std::unique_ptr<TextDetector> quick, std::unique_ptr<TextDetector> full,
                         std::unique_ptr<LineReader> reader, std::unique_ptr<LineReader> fallback)
    : quick_(std::move(quick)), full_(std::move(full)), reader_(std::move(reader)), fallback_(std::move(fallback)) {}

void PlateReader::readPass(const cv::Mat& bgr, TextDetector& detector, const ReaderSettings& s,
                           const std::vector<const PlateTemplate*>& templates, Lines which) {
    const std::vector<TextRegion> lines = linesToRead(detector.detect(bgr), s.maxRegions);
    readLines(bgr, lines, s, templates, which);
    if (s.twoRows) readTwoRowPlates(bgr, lines, s, templates);
}

void PlateReader::readFineWindows(const cv::Mat& bgr, const ReaderSettings& s,
                                  const std::vector<const PlateTemplate*>& templates) {
    const cv::Size fine = fine_->inputSize();
    const double scale = std::min(double(fine.width) / bgr.cols, double(fine.height) / bgr.rows);
    const cv::Size window = quick_->inputSize();
    const cv::Size inPhoto(int(window.width / scale), int(window.height / scale));
    for (const cv::Rect& w : windowsAround(plateBoxes_, bgr.size(), inPhoto, std::size_t(std::max(0, s.maxRegions)))) {
        std::vector<TextRegion> regions = quick_->detect(bgr(w));
        for (TextRegion& r : regions) r.box.center += cv::Point2f(w.tl());
        readLines(bgr, linesToRead(std::move(regions), s.maxRegions), s, templates, Lines::WherePlateless);
    }
}

void PlateReader::readLines(const cv::Mat& bgr, const std::vector<TextRegion>& lines, const ReaderSettings& s,
                            const std::vector<const PlateTemplate*>& templates, Lines which) {
    for (const TextRegion& region : lines) {
        // A line much narrower than the smallest plate cannot be one.
        if (region.box.size.width * 1.3f < s.minPlateWidth) continue;
        bool known = std::any_of(readings_.begin(), readings_.end(), [&](const Reading& r) {
            return sameRegion(r.line, region.box) ||
                   (which == Lines::WherePlateless && !r.candidates.empty() &&
                    overlap(r.line.boundingRect(), region.box.boundingRect()) > 0.5);
        });
        if (known) continue;
        readings_.push_back(readLine(bgr, region.box, s, templates));
    }
}

PlateReader::Reading PlateReader::readLine(const cv::Mat& bgr, const cv::RotatedRect& detected,
                                          const ReaderSettings& s,
                                          const std::vector<const PlateTemplate*>& templates, bool fallback) {
    ++counts_.lines;
    const cv::RotatedRect line = boxToRead(s.straighten ? detected : upright(detected), bgr.size());
    const std::vector<CharSlot> firstRead = reader_->read(bgr, line, 1.f);
    // No second read or other reader changes what a stamp is.
    if (isCameraStamp(firstRead)) return {detected, {}, true};
    std::vector<PlateCandidate> candidates =
        withSecondRead(*reader_, fitted(firstRead, s, templates), bgr, line, s, templates);
    // The trained plate reader is often sure of a whole plate it misreads
    // while unsure of the one character it got wrong (6UNP953 read 6JNP953
    // at 0.98), so the weakest character decides, not the plate's mean.
    const bool unsure = candidates.empty() || weakestChar(candidates[0]) < s.fallbackBelow;
    // The reader reads a plate's characters even when it misreads them: of
    // the plates the fallback read right on the dev photos, the reader had
    // read as many characters in 33 of 36, and never more than two fewer. A
    // line it reads as shorter still than the shortest plate allowed is a
    // sticker, a logo or a word fragment, where the fallback only ever found
    // words (METRO, RESIDENT), at a fallback read's full cost. The templates
    // count: through "br" a 4-character line is no plate even where the
    // settings allow 4 (13 of the 25 fallback reads on the br photos were
    // such lines, and none read a plate).
    const bool tooShort = plateCharsRead(firstRead) + allowedDrop < shortestPlate(s, templates);
    if (!fallback || !fallback_ || !unsure || tooShort) return {detected, std::move(candidates)};
    // On a plate box, a reading as sure as the quick pass's bar asks, but
    // for a doubtful character, stands when a second cut of the line, a
    // little larger or smaller, reads the same text: as for the boxes'
    // own readings, the fallback misread more of these than it mended
    // (CKH3083 for CWM3083). Held out from the reader and the plate
    // detector, this gained on two folds and lost on none (92.6 against
    // 91.7 %). Off the boxes the fallback still decides: taking the recut
    // there as well lost a fold with the boxes off (a misread both cuts
    // agree on, PWE0533 for PWC0633), and below the bar the reader's
    // readings are mostly words read as plates (N0TICE), which the fallback
    // reads as no plate.
    const bool onPlateBox = std::any_of(plateBoxes_.begin(), plateBoxes_.end(), [&](const cv::Rect& box) {
        return overlap(box, detected.boundingRect()) > 0.5;
    });
    if (onPlateBox && !candidates.empty() && candidates[0].confidence >= s.quickAccept &&
        readAlikeRecut(bgr, line, candidates[0].text, s, templates)) {
        return {detected, std::move(candidates)};
    }
    ++counts_.fallbackReads;
    // The fallback is the proven reader: once asked, its verdict stands,
    // a plate or none. The reader's surer-sounding reading won too often
    // when the two were compared by confidence; and the reader, which only
    // ever learnt plates, reads dealer frames and words as plates with
    // digits (REN40LT), which the fallback reads as no plate. It reads as it
    // does without a plate reader, second read included. The plate reader
    // reads no separators, so a stamp is often first known here.
    const std::vector<CharSlot> fallbackRead = fallback_->read(bgr, line, 1.f);
    if (isCameraStamp(fallbackRead)) return {detected, {}, true};
    return {detected, withSecondRead(*fallback_, fitted(fallbackRead, s, templates), bgr, line, s, templates)};
}

void PlateReader::readPlateBoxes(const cv::Mat& bgr, const ReaderSettings& s,
                                 const std::vector<const PlateTemplate*>& templates) {
    const cv::Rect photo(cv::Point(0, 0), bgr.size());
    for (std::size_t i = 0; i < plateBoxes_.size() && i < std::size_t(std::max(0, s.maxRegions)); ++i) {
        const cv::Rect plate = plateBoxes_[i] & photo;
        if (plate.width < s.minPlateWidth || plate.height < s.minPlateHeight) continue;
        Reading r = readLine(bgr, lineInPlate(plate), s, templates, false);
        r.plate = plate;
        readings_.push_back(std::move(r));
    }
}

bool PlateReader::readAlikeRecut(const cv::Mat& bgr, const cv::RotatedRect& line, const std::string& text,
                                 const ReaderSettings& s, const std::vector<const PlateTemplate*>& templates) {
    return std::any_of(std::begin(confirmingCuts), std::end(confirmingCuts), [&](float size) {
        ++counts_.recuts;
        const cv::RotatedRect recut(line.center, line.size * size, line.angle);
        const std::vector<PlateCandidate> again = candidatesOf(reader_->read(bgr, recut, 1.f), s, templates);
        return !again.empty() && again[0].text == text;
    });
}

void PlateReader::readTwoRowPlates(const cv::Mat& bgr, const std::vector<TextRegion>& regions,
                                   const ReaderSettings& s, const std::vector<const PlateTemplate*>& templates) {
    std::vector<std::pair<cv::RotatedRect, cv::RotatedRect>> rows;
    for (const TextRegion& a : regions) {
        if (a.box.size.width < twoRowAspect * a.box.size.height) rows.push_back(halves(a.box));
        for (const TextRegion& b : regions) {
            if (plateRows(a.box, b.box)) rows.push_back({a.box, b.box});
        }
    }
    for (const auto& [top, bottom] : rows) {
        std::vector<cv::Point2f> corners(8);
        top.points(corners.data());
        bottom.points(corners.data() + 4);
        const cv::RotatedRect plate = upright(cv::minAreaRect(corners));
        if (plate.size.width * 1.15f < s.minPlateWidth) continue;
        const bool known = std::any_of(readings_.begin(), readings_.end(), [&](const Reading& r) {
            return r.twoRows && sameRegion(r.line, plate);
        });
        if (known) continue;
        counts_.lines += 2;
        const auto read = [&](const cv::RotatedRect& row) {
            return reader_->readRow(bgr, s.straighten ? row : upright(row));
        };
        // Reading order: the top row, then the bottom one.
        std::vector<CharSlot> both = read(top);
        const std::vector<CharSlot> lower = read(bottom);
        both.insert(both.end(), lower.begin(), lower.end());
        Reading r{plate, candidatesOf(both, s, templates)};
        r.twoRows = true;
        r.top = top;
        r.bottom = bottom;
        readings_.push_back(std::move(r));
    }
}

std::vector<PlateCandidate> PlateReader::withSecondRead(LineReader& reader, std::vector<PlateCandidate> candidates,
                                                        const cv::Mat& bgr, const cv::RotatedRect& line,
                                                        const ReaderSettings& s,
                                                        const std::vector<const PlateTemplate*>& templates) {
    // A line with no reading that fits a layout is a word or a logo, not a
    // plate; it is not worth a second read.
    const bool doubtful = !candidates.empty() && candidates[0].confidence < s.secondReadBelow;
    if (s.secondReadStretch <= 0 || !doubtful || !reader.widens()) return candidates;
    ++counts_.secondReads;
    // Plate fonts are often narrower than the print the recognizer learnt
    // (W read as M or V, D as 0); a widened copy of the line reads some
    // of them right, and where the two reads agree the text gains.
    return mergedReads(candidates, candidatesOf(reader.read(bgr, line, s.secondReadStretch), s, templates),
                       s.maxCandidates);
}

ImageResult PlateReader::collect(const cv::Mat& bgr, const ReaderSettings& s) const {
    struct Found {
        PlateReading reading;
        cv::Rect box;
        const Reading* source;
    };
    std::vector<Found> found;
    for (const Reading& r : readings_) {
        if (r.candidates.empty() || r.candidates[0].confidence < s.minConfidence) continue;
        // A camera prints its date and its time as one block, and the time
        // alone often reads as digits only (09:54:05 as 09854805): a line
        // stacked on a stamp line is the rest of the stamp.
        const bool restOfStamp = std::any_of(readings_.begin(), readings_.end(), [&](const Reading& other) {
            return other.stamp && stacked(other.line, r.line);
        });
        if (restOfStamp) continue;
        const PlateTemplate* t = findTemplate(r.candidates[0].templateName);
        // The two rows' box holds the characters' full height already.
        cv::Rect box = !r.plate.empty() ? r.plate
                       : r.twoRows ? twoRowPlateBox(r.line, bgr.size())
                                   : plateBox(r.line, t, bgr.size());
        if (box.width < s.minPlateWidth || box.height < s.minPlateHeight) continue;
        found.push_back({toReading(r.candidates, box), box, &r});
    }
    // A two-row reading and a one-row plate over the same place: when the
    // one-row plate is one row of the two and the other row adds at least
    // half as many characters again, it is a part of the two-row plate and
    // gives way (a motorcycle or square plate splits its characters about
    // evenly, and its bottom row of four or five fits many layouts alone).
    // Otherwise the two-row reading is that plate's line split in two, or
    // the plate and a short word or mark beside it, and the one-row plate
    // stands, however the two compare.
    const auto rowOfTwo = [&](const Found& one, const Found& two) {
        const bool row =
            sameRegion(one.source->line, two.source->top) || sameRegion(one.source->line, two.source->bottom);
        const std::size_t own = one.reading.text.size(), joined = two.reading.text.size();
        return row && joined >= own && 2 * (joined - own) >= own;
    };
    // Whether `f` gives way to a reading of the other kind over its place:
    // as the row of a two-row plate, or as the two-row rival of a plate.
    const auto givesWay = [&](const Found& f) {
        return std::any_of(found.begin(), found.end(), [&](const Found& other) {
            if (f.source->twoRows == other.source->twoRows || overlap(f.box, other.box) <= 0.5) return false;
            const bool oneRow = !f.source->twoRows;
            return rowOfTwo(oneRow ? f : other, oneRow ? other : f) == oneRow;
        });
    };
    std::vector<Found> kept;
    std::copy_if(found.begin(), found.end(), std::back_inserter(kept), [&](const Found& f) { return !givesWay(f); });
    found = std::move(kept);
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.reading.confidence > b.reading.confidence;
    });
    ImageResult result;
    result.width = bgr.cols;
    result.height = bgr.rows;
    // One plate per place: a joined line and its parts cover the same plate.
    for (const Found& f : found) {
        bool duplicate = std::any_of(result.plates.begin(), result.plates.end(), [&](const PlateReading& p) {
            return overlap(f.box, cv::Rect(p.x, p.y, p.width, p.height)) > 0.5;
        });
        if (!duplicate) result.plates.push_back(f.reading);
    }
    return result;
}

bool PlateReader::warmUp(std::string& why) {
    return (!quick_ || quick_->warmUp(why)) && full_->warmUp(why) && (!fine_ || fine_->warmUp(why)) &&
           reader_->warmUp(why) && (!fallback_ || fallback_->warmUp(why));
}

ImageResult PlateReader::read(const cv::Mat& bgr, const ReaderSettings& s,
                              const std::vector<ObjectSighting>& plateBoxes) {
    PlateTemplate anyStorage;
    std::vector<const PlateTemplate*> templates = chosenTemplates(s, anyStorage);
    readings_.clear();
    ++counts_.images;
    plateBoxes_.clear();
    for (const ObjectSighting& b : plateBoxes) plateBoxes_.emplace_back(b.x, b.y, b.width, b.height);
    // A two-row plate's box read as one line reads one row at best; such
    // photos go the whole way.
    const bool readBoxes = !plateBoxes_.empty() && !s.twoRows;
    std::vector<std::string> boxTexts;  // what the boxes read, when that was not enough
    if (readBoxes) {
        readPlateBoxes(bgr, s, templates);
        ImageResult boxed = collect(bgr, s);
        // As sure as the quick pass must be, its layout's prior included (a
        // box cut a character short reads surely as a catch-all plate), and
        // either no doubtful character or, where a doubtful character would
        // send a line to the fallback reader, the same text read from a
        // second cut of the box, a little larger or smaller. The fallback
        // would misread more of such plates than it would mend: held out
        // from the reader and the plate detector, the second cuts gained 5
        // photos and lost none, for one or two more reads by the small reader.
        const auto recutAlike = [&](const PlateReading& p) {
            return readAlikeRecut(bgr, lineInPlate(cv::Rect(p.x, p.y, p.width, p.height)), p.text, s, templates);
        };
        if (hasPlateAtLeast(boxed, s.quickAccept) &&
            (noDoubtfulChar(boxed, s) || (fallback_ && recutAlike(boxed.plates[0])))) {
            ++counts_.plateBoxHits;
            return boxed;
        }
        // A doubtful box reading is not kept beside the passes' own: it would
        // be the cascade's first step read without its fallback.
        readings_.clear();
        for (const PlateReading& p : boxed.plates) boxTexts.push_back(p.text);
    }
    if (quick_) {
        readPass(bgr, *quick_, s, templates);
        ImageResult quick = collect(bgr, s);
        if (passAtLeast(quick, s.quickAccept, boxTexts)) return quick;
    }
    ++counts_.fullPasses;
    readPass(bgr, *full_, s, templates);
    ImageResult full = collect(bgr, s);
    if (!fine_ || hasPlateAtLeast(full, s.fineBelow)) return full;
    // On the training photos no best plate read below half confidence was
    // the right one, and the plates missed outright were mostly a few dozen
    // pixels wide: text that small fades out of the detector's map at the
    // full size, and a pass at about a photo's own size finds some of it.
    // It looks for plates where none was read: a line over a plate already
    // read, however doubtfully, is that plate seen again, with a box a few
    // pixels off that reads a character short as often as better.
    ++counts_.finePasses;
    // Where the plate detector found plates, the fine pass looks around
    // them only: the quick detector on a window of its own input size
    // around each box, at the fine pass's scale, so the text is as large as
    // the fine pass would see it. Held out from the plate detector and the
    // reader, it read the same plates on every fold as the fine pass over
    // the whole photo, for about a third of the fine pass's cost (the rest
    // is the lines' reads). The full pass is not narrowed so: the plate
    // detector misses plates that the full pass finds, and narrowed, it lost
    // 4 of 71 photos on one fold.
    if (quick_ && readBoxes) {
        readFineWindows(bgr, s, templates);
    } else {
        readPass(bgr, *fine_, s, templates, Lines::WherePlateless);
    }
    return collect(bgr, s);
}

}  // namespace kavrix
