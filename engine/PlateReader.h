// The recognition pipeline for one decoded image: text regions from the
// detector (plus neighbouring regions joined into one line), each read by the
// recognizer, fitted to the region templates, filtered by the settings, and
// the surviving plates ranked best first with overlapping duplicates removed.
//
// Detection runs as a cascade: a quick pass on a small detector input finds
// the plates of most pictures at a fraction of the cost; only when it finds
// no plate read with at least `quickAccept` confidence does the full-size
// pass run. Lines already read in the quick pass are not read again. A
// photo still without a plate read with `fineBelow` confidence gets a third,
// fine pass on a larger input, for plates too small for the full one.
// A line read as a camera's date or time stamp, or stacked on one, is no
// plate. When two-row plates are asked for, two lines stacked as a plate's
// rows, and a region about as high as it is wide, are also read row by row
// as one plate, top row first; a one-row plate read at the same place wins.
// Reading runs as one too: a doubtful line is read a second time widened,
// and a line still unsure of a character (or fitting no layout) is read by
// the fallback reader, when there is one, whose verdict (a plate or none)
// then stands; a line read as more than two characters short of the
// shortest plate allowed is not sent to it, nor one on a plate box read as
// surely as the quick pass's bar asks whose text a second cut of it, a
// little larger or smaller, reads the same. The fallback reads a doubtful
// line a second time widened too.
//
// Where the plate detector has found plate boxes, they are read first, each
// box as a plate cut, by the reader alone: a photo whose best plate there is
// read as surely as the quick pass's bar asks, with no character in doubt
// or read the same from a second cut of its box, ends with that
// reading, and no text detector runs. Otherwise the
// boxes' readings are dropped and the cascade runs as without them, but for
// the fine pass: where there are boxes, it looks only around them.
//
// The networks are reached only through TextDetector and LineReader, so the
// cascade does not depend on what runs them.
//
// Not thread-safe; owned by one Engine.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "LineReader.h"
#include "PlateCandidates.h"
#include "PlateResult.h"
#include "TextDetector.h"

namespace kavrix {

// What one read is asked for. The Engine fills every field: the filters from
// the caller's KavrixSetting (include/Kavrix.h holds their defaults), the
// tuning from the engine config (EngineConfig.h holds those), so no default
// is written twice.
struct ReaderSettings {
    // Filters.
    float minConfidence = 0;
    int minPlateWidth = 0;
    int minPlateHeight = 0;
    int minSymbols = 0;
    int maxSymbols = 0;
    std::vector<std::string> templates;  // names; empty: any plausible plate
    // Tuning.
    int maxRegions = 0;                  // text regions read per pass
    float quickAccept = 0;               // quick-pass confidence that ends the cascade
    float fineBelow = 0;                 // best confidence after the full pass that asks for the fine one
    // A line whose best reading is below `secondReadBelow` is read again
    // widened `secondReadStretch` times, and the two reads are merged; a
    // stretch of 0 turns the second read off.
    float secondReadStretch = 0;
    float secondReadBelow = 0;
    // A line whose best reading has a character below `fallbackBelow`, or
    // that has no reading fitting a layout, is read by the fallback reader,
    // whose verdict (a plate or none) then stands; unless it was read as
    // more than two characters short of the shortest plate allowed:
    // `minSymbols`, or the templates' shortest layout when that is longer.
    float fallbackBelow = 0;
    // Whether a tilted line is cut along its rotated box (straightened) or
    // read from its axis-aligned box, which suits cameras square to the road.
    bool straighten = true;
    // Whether two lines stacked as the rows of one plate (motorcycle and
    // square plates) are also read as one plate, top row first.
    bool twoRows = false;
    // Readings kept per plate: the result's documented "up to 10".
    int maxCandidates = 10;
};

// The lines one detector pass has the reader read: the `limit` best regions,
// then every pair of them that sits on one text line, joined. The training
// pipeline (train/lines/) cuts its samples from the same lines.
std::vector<TextRegion> linesToRead(std::vector<TextRegion> regions, std::size_t limit);

// Windows of `size` (at most the photo's) around plate boxes, the first
// `limit` boxes at most, each centred on its box and moved inside the photo;
// a box whose centre is in the middle half of a window already chosen has
// none of its own.
std::vector<cv::Rect> windowsAround(const std::vector<cv::Rect>& boxes, const cv::Size& photo, const cv::Size& size,
                                    std::size_t limit);

// The box a line is read from. A plate at the left or right edge of a photo
// has its line stop just short of the edge, and the character standing there
// is cut in half or left out of the read (AZJ6991 read as AZJ699); so an end
// within a third of the line's height of the edge is carried a sixth of the
// height past it, where the cut repeats the edge pixels. Other lines keep
// their box.
cv::RotatedRect boxToRead(cv::RotatedRect line, const cv::Size& image);

// What the cascade has done since a PlateReader was made: how often each
// costly step ran, so its thresholds can be judged on real photos.
struct CascadeCounts {
    long images = 0;         // read() calls
    long fullPasses = 0;     // images that needed the full detector pass
    long finePasses = 0;     // of those, images that needed the fine pass too
    long lines = 0;          // lines read by the reader
    long secondReads = 0;    // second reads widened, by the reader or the fallback
    long fallbackReads = 0;  // of those, read by the fallback reader too
    long recuts = 0;         // second cuts read to confirm a doubtful reading without the fallback
    long plateBoxHits = 0;   // images read from the plate detector's boxes alone
};

class PlateReader {
public:
    // `quick` may be null: every image then gets the full pass only.
    // `fallback` may be null: the reader's readings then stand.
    PlateReader(std::unique_ptr<TextDetector> quick, std::unique_ptr<TextDetector> full,
                std::unique_ptr<LineReader> reader, std::unique_ptr<LineReader> fallback = nullptr);

    // Adds the fine pass, run after the full one on a photo with no sure
    // plate; without it the full pass is the last.
    void addFinePass(std::unique_ptr<TextDetector> fine) { fine_ = std::move(fine); }

    // `plateBoxes`: where the plate detector found plates, best first, or none.
    ImageResult read(const cv::Mat& bgr, const ReaderSettings& settings,
                     const std::vector<ObjectSighting>& plateBoxes = {});

    // Runs every network once at the size it will be used with, so a model
    // that does not fit the config fails here and not on every request (and
    // the first request is not slowed by OpenCV's set-up). False, with the
    // reason in `why`, when one does not fit.
    bool warmUp(std::string& why);

    const CascadeCounts& counts() const { return counts_; }

private:
    struct Reading {
        cv::RotatedRect line;
        std::vector<PlateCandidate> candidates;
        bool stamp = false;  // read as a camera's date or time
        bool twoRows = false;  // `line` spans both rows of a two-row plate
        cv::RotatedRect top{}, bottom{};  // its rows as read, when twoRows
        cv::Rect plate{};  // the plate detector's box it was read from, if any
    };

    // Which lines of a pass are read: those not read before, or only those
    // not over (by more than half) a line read before as a plate.
    enum class Lines { New, WherePlateless };
    // Reads the regions of one detector pass, skipping the lines `which` leaves out.
    void readPass(const cv::Mat& bgr, TextDetector& detector, const ReaderSettings& s,
                  const std::vector<const PlateTemplate*>& templates, Lines which = Lines::New);
    // Reads the lines of one pass's regions, skipping those `which` leaves out.
    void readLines(const cv::Mat& bgr, const std::vector<TextRegion>& lines, const ReaderSettings& s,
                   const std::vector<const PlateTemplate*>& templates, Lines which);
    // The fine pass where the plate detector found plates: the quick
    // detector run on a window around each plate box, at the fine pass's scale.
    void readFineWindows(const cv::Mat& bgr, const ReaderSettings& s, const std::vector<const PlateTemplate*>& templates);
    // Reads each plate box as a plate cut, without the fallback reader.
    void readPlateBoxes(const cv::Mat& bgr, const ReaderSettings& s, const std::vector<const PlateTemplate*>& templates);
    ImageResult collect(const cv::Mat& bgr, const ReaderSettings& s) const;
    // Whether the reader reads `text` again from a cut of `line` a little
    // larger or a little smaller all round.
    bool readAlikeRecut(const cv::Mat& bgr, const cv::RotatedRect& line, const std::string& text,
                        const ReaderSettings& s, const std::vector<const PlateTemplate*>& templates);
    // The ranked readings of one text line, as detected; `fallback` says
    // whether a doubtful line may be given to the fallback reader.
    Reading readLine(const cv::Mat& bgr, const cv::RotatedRect& detected, const ReaderSettings& s,
                     const std::vector<const PlateTemplate*>& templates, bool fallback = true);
    // The pairs of regions that sit as the top and bottom rows of one plate,
    // each read as a line and joined, top row first.
    void readTwoRowPlates(const cv::Mat& bgr, const std::vector<TextRegion>& regions, const ReaderSettings& s,
                          const std::vector<const PlateTemplate*>& templates);
    // One reader's readings of a line, from its first read's `candidates`:
    // a doubtful best reading has the line read again widened, and the two
    // reads merged.
    std::vector<PlateCandidate> withSecondRead(LineReader& reader, std::vector<PlateCandidate> candidates,
                                               const cv::Mat& bgr, const cv::RotatedRect& line,
                                               const ReaderSettings& s,
                                               const std::vector<const PlateTemplate*>& templates);

    std::unique_ptr<TextDetector> quick_;
    std::unique_ptr<TextDetector> full_;
    std::unique_ptr<TextDetector> fine_;
    std::unique_ptr<LineReader> reader_;
    std::unique_ptr<LineReader> fallback_;
    std::vector<Reading> readings_;  // lines read for the current image
    std::vector<cv::Rect> plateBoxes_;  // where the plate detector found plates in it, best first
    CascadeCounts counts_;
};

}  // namespace kavrix
