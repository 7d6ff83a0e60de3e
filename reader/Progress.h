// The progress line KavrixRead keeps on the error stream while it reads many
// images: done/total, images per second and the time left, redrawn in place.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kavrix_read {

// "KavrixRead: 12/240 images, 3.4 img/s, 1:07 left"; before the first image
// is done only "KavrixRead: 0/240 images".
std::string progressText(size_t done, size_t total, double seconds);

// Drawn only when `enabled`: the caller enables it when the error stream is a
// terminal, since a line rewritten with carriage returns is noise in a log
// file or a pipe. Result lines may go to the same terminal, so the caller
// clears the line before it prints and the next step draws it again.
class Progress {
public:
    Progress(size_t total, bool enabled);
    ~Progress();  // leaves the terminal without the line
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void clear();  // removes the line, if it is drawn
    void step();   // one more image done; draws the line

private:
    void draw();

    size_t m_total;
    size_t m_done = 0;
    bool m_enabled;
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace kavrix_read
