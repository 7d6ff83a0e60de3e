/*
 * Keeps one status line on the error stream by erasing it and writing it again. The constructor
 * draws it, clear takes it away before other output, and step counts an image and redraws. m_drawn
 * records whether there is a line to erase, so a repeated clear writes nothing.
 */
#include "Progress.h"

#include <cstdio>

namespace kavrix_read {

namespace {

// Carriage return, then erase to the end of the line.
const char clearLine[] = "\r\033[K";

std::string minutesSeconds(double seconds) {
    // 228 images left at 3.4 img/s take 67.06 seconds, which rounds to 67 and prints as 1:07.
    const long whole = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string progressText(size_t done, size_t total, double seconds) {
    std::string text = "KavrixRead: " + std::to_string(done) + "/" + std::to_string(total) + " images";
    // With no image done the rate would be 0, and the time left divides by it.
    if (done == 0 || seconds <= 0) return text;
    const double rate = done / seconds;
    char figures[64];
    std::snprintf(figures, sizeof figures, ", %.1f img/s, ", rate);
    return text + figures + minutesSeconds((total - done) / rate) + " left";
}

Progress::Progress(size_t total, bool enabled) : m_total(total), m_enabled(enabled) { draw(); }

Progress::~Progress() { clear(); }

void Progress::clear() {
    if (!m_drawn) return;
    std::fputs(clearLine, stderr);
    std::fflush(stderr);
    m_drawn = false;
}

void Progress::step() {
    ++m_done;
    draw();
}

void Progress::draw() {
    if (!m_enabled) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    std::fprintf(stderr, "%s%s", clearLine, progressText(m_done, m_total, seconds).c_str());
    std::fflush(stderr);
    m_drawn = true;
}

}  // namespace kavrix_read
