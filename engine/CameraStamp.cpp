#include "CameraStamp.h"

#include <cctype>
#include <string>

namespace kavrix {

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool isDateSeparator(char c) { return c == '-' || c == '/' || c == '.'; }

// The best symbol of each slot; a symbol that is not one byte (a CJK
// character, a full-width form) stands as '?', which no rule accepts.
std::string bestText(const std::vector<CharSlot>& reading) {
    std::string text;
    for (const CharSlot& slot : reading) {
        if (slot.options.empty()) continue;
        const std::string& symbol = slot.options.front().symbol;
        text += symbol.size() == 1 ? symbol[0] : '?';
    }
    return text;
}

// Only digits, separators and spaces: a letter makes the line a plate at
// most, such as a Czech plate whose registration sticker between the groups
// reads as a colon ("3B9:7236").
bool onlyDigitsAndSeparators(const std::string& text) {
    for (char c : text) {
        if (!isDigit(c) && !isDateSeparator(c) && c != ':' && c != ' ') return false;
    }
    return true;
}

// Two digits, a colon, two digits: hours and minutes, or minutes and seconds.
bool hasClock(const std::string& text) {
    for (std::size_t i = 2; i + 2 < text.size(); ++i) {
        if (text[i] == ':' && isDigit(text[i - 2]) && isDigit(text[i - 1]) && isDigit(text[i + 1]) &&
            isDigit(text[i + 2])) {
            return true;
        }
    }
    return false;
}

bool isDate(const std::string& text) {
    std::vector<std::string> groups(1);
    for (char c : text) {
        if (c == ' ') continue;
        if (isDateSeparator(c)) {
            groups.emplace_back();
        } else if (isDigit(c)) {
            groups.back() += c;
        } else {
            return false;
        }
    }
    if (groups.size() < 3) return false;
    for (const std::string& g : groups) {
        if (g.empty()) return false;
    }
    bool year = false;
    for (const std::string& g : groups) year = year || g.size() == 4;
    return year || groups[1].size() == 2;
}

}  // namespace

bool isCameraStamp(const std::vector<CharSlot>& reading) {
    const std::string text = bestText(reading);
    return onlyDigitsAndSeparators(text) && (hasClock(text) || isDate(text));
}

}  // namespace kavrix
