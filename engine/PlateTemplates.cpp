#include "PlateTemplates.h"

#include <cctype>

namespace kavrix {
namespace {

const char* const latinLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// Letters that Russian plates use: the Cyrillic ones with a Latin twin.
const char* const russianLetters = "ABEKMHOPCTYX";

std::vector<PlateMask> anyMasks(int minLength, int maxLength, float prior) {
    std::vector<PlateMask> masks;
    for (int n = minLength; n <= maxLength; ++n) masks.push_back({std::string(n, 'A'), prior});
    return masks;
}

std::vector<PlateTemplate> buildCatalogue() {
    std::vector<PlateTemplate> all;

    // US: each state has its own series; these are the common passenger
    // layouts seen in US traffic. Vanity and older plates fall to the
    // catch-all layouts. Their prior is only a little below the series':
    // since a state's series is a hint, not a rule, a reading that needs two
    // look-alikes to fit a series must lose to the text as read (08E6CK was
    // turned into 083GCK at 0.6). Chosen on the training photos: 0.7 gained
    // that plate and lost none; 0.8 lost nine that the series corrected.
    PlateTemplate us{"us", latinLetters, {}, 1.2f, 2.2f};
    for (const char* p : {"LLLDDDD", "DLLLDDD", "LLLDDD", "DDDLLL", "LDDDDDD", "DLLDDD",
                          "LLDDDDD", "LLDLDL", "DLDDDDD", "DDDDDDD"}) {
        us.masks.push_back({p, 1});
    }
    for (const PlateMask& m : anyMasks(5, 8, 0.7f)) us.masks.push_back(m);
    all.push_back(us);

    // EU: the national series that dominate traffic, the two-letters,
    // three-digits, two-letters series (FR, IT, SK, ...) first; then anything
    // of plate length.
    PlateTemplate eu{"eu", latinLetters, {{"LLDDDLL", 1}}, 1.12f, 1.35f};
    for (const char* p : {"DDDDLLL", "LLDDDDD", "LLLDDDD", "LLDDLLL", "DLLLDDD", "LLLDDLL",
                          "DLDDDDD", "DDLLLD", "LDDDLL"}) {
        eu.masks.push_back({p, 0.95f});
    }
    for (const PlateMask& m : anyMasks(5, 8, 0.6f)) eu.masks.push_back(m);
    all.push_back(eu);

    // Brazil: the old grey series and the Mercosur series.
    all.push_back({"br", latinLetters, {{"LLLDDDD", 1}, {"LLLDLDD", 1}}, 1.12f, 1.6f});

    // Russia: letter, three digits, two letters, then a 2- or 3-digit region.
    all.push_back({"ru", russianLetters, {{"LDDDLLDD", 1}, {"LDDDLLDDD", 1}}, 1.1f, 1.3f});
    return all;
}

}  // namespace

const std::vector<PlateTemplate>& plateTemplates() {
    static const std::vector<PlateTemplate> catalogue = buildCatalogue();
    return catalogue;
}

const PlateTemplate* findTemplate(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const PlateTemplate& t : plateTemplates()) {
        if (t.name == lower) return &t;
    }
    return nullptr;
}

PlateTemplate anyPlate(int minLength, int maxLength) {
    return {"", latinLetters, anyMasks(minLength, maxLength, 1), 1.15f, 1.6f};
}

bool fitsClass(char c, char cls, const std::string& letters) {
    bool digit = c >= '0' && c <= '9';
    bool letter = c >= 'A' && c <= 'Z' && letters.find(c) != std::string::npos;
    switch (cls) {
        case 'D': return digit;
        case 'L': return letter;
        default: return digit || (c >= 'A' && c <= 'Z');
    }
}

char lookAlike(char c, char cls) {
    static const char* const toLetter[][2] = {
        {"0", "O"}, {"1", "I"}, {"2", "Z"}, {"3", "B"}, {"4", "A"},
        {"5", "S"}, {"6", "G"}, {"7", "T"}, {"8", "B"}, {"9", "B"}};
    static const char* const toDigit[][2] = {
        {"O", "0"}, {"Q", "0"}, {"D", "0"}, {"U", "0"}, {"I", "1"}, {"L", "1"}, {"J", "1"},
        {"T", "7"}, {"Z", "2"}, {"S", "5"}, {"B", "8"}, {"G", "6"}, {"A", "4"}, {"E", "3"}};
    if (cls == 'L') {
        for (const auto& pair : toLetter) {
            if (pair[0][0] == c) return pair[1][0];
        }
    } else if (cls == 'D') {
        for (const auto& pair : toDigit) {
            if (pair[0][0] == c) return pair[1][0];
        }
    }
    return 0;
}

std::string cyrillicPlate(const std::string& latin) {
    static const char* const twins[][2] = {
        {"A", "\u0410"}, {"B", "\u0412"}, {"E", "\u0415"}, {"K", "\u041A"},
        {"M", "\u041C"}, {"H", "\u041D"}, {"O", "\u041E"}, {"P", "\u0420"},
        {"C", "\u0421"}, {"T", "\u0422"}, {"Y", "\u0423"}, {"X", "\u0425"}};
    std::string out;
    for (char c : latin) {
        const char* cyr = nullptr;
        for (const auto& pair : twins) {
            if (pair[0][0] == c) cyr = pair[1];
        }
        out += cyr ? std::string(cyr) : std::string(1, c);
    }
    return out;
}

}  // namespace kavrix
