// Region templates: what the plates of a region look like, as position masks
// of letters and digits. Reading a plate "through" a template picks, at each
// position, the most probable character of the class the mask asks for, so
// look-alikes (O/0, I/1, B/8, S/5, Z/2, G/6) are corrected by position.
//
// Mask symbols: 'L' a letter of the template's alphabet, 'D' a digit,
// 'A' either.
#pragma once

#include <string>
#include <vector>

namespace kavrix {

struct PlateMask {
    std::string pattern;
    // Relative belief in this layout before reading. Exact layouts get 1;
    // the catch-all layouts of a region less, so that a reading fitting an
    // exact layout wins over a slightly more probable free reading.
    float prior = 1;
};

struct PlateTemplate {
    std::string name;
    std::string letters;  // the region's plate letters (Latin look-alikes)
    std::vector<PlateMask> masks;
    // Text line to whole plate: plates carry a frame, region names and
    // slogans around the number, so the plate is larger than its text.
    float plateWidthPerText = 1.15f;
    float plateHeightPerText = 1.6f;
};

// The built-in catalogue: "us", "eu", "br" and "ru".
const std::vector<PlateTemplate>& plateTemplates();

// The template of that name, or null.
const PlateTemplate* findTemplate(const std::string& name);

// Accepts any letter-and-digit text of minLength..maxLength characters.
PlateTemplate anyPlate(int minLength, int maxLength);

// The character a position of class `cls` ('L' or 'D') would most likely
// have shown when the recognizer read `c`, or 0 when there is none
// (e.g. '0' -> 'O' for a letter, 'B' -> '8' for a digit).
char lookAlike(char c, char cls);

// Whether `c` is allowed where the mask has `cls`.
bool fitsClass(char c, char cls, const std::string& letters);

// Latin look-alike letters of a "ru" plate written in Cyrillic (UTF-8).
std::string cyrillicPlate(const std::string& latin);

}  // namespace kavrix
