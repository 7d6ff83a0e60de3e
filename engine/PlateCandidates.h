// Turns one recognizer reading into ranked plate readings: characters outside
// the plate alphabet are dropped, and every layout of the allowed templates
// is fitted to the reading, choosing per position among the recognizer's
// runner-up characters (and their look-alikes) the most probable one of the
// class the layout asks for. A spurious character (a dash, a bolt, a frame
// edge) may be skipped at the price of its probability of being one.
#pragma once

#include <string>
#include <vector>

#include "PlateTemplates.h"
#include "LineReader.h"

namespace kavrix {

// One recognizer character restricted to the plate alphabet.
struct PlateSlot {
    std::vector<std::pair<char, float>> options;  // A-Z, 0-9; most probable first
    float skip = 0;  // probability that the character is not part of the plate
};

struct PlateCandidate {
    std::string text;             // A-Z, 0-9
    std::vector<float> charConf;  // one per character of `text`
    // Geometric mean of the character probabilities, times the skip
    // probability of every character left out, the layout's prior and the
    // text's plausibility.
    float confidence = 0;
    std::string templateName;     // "" for the catch-all of an empty template list
    float prior = 1;              // of the layout `text` fits, in `confidence` already
};

// The plate character (A-Z, 0-9) a recognizer symbol stands for, or 0 for
// none; lower case and full-width forms count as their plain capitals.
char plateChar(const std::string& symbol);

// Folds a reading onto the plate alphabet (case, full-width forms).
std::vector<PlateSlot> plateSlots(const std::vector<CharSlot>& reading);

// Up to `limit` distinct readings that fit one of the templates, best first.
std::vector<PlateCandidate> plateCandidates(const std::vector<PlateSlot>& slots,
                                            const std::vector<const PlateTemplate*>& templates,
                                            int minLength, int maxLength, int limit);

// The candidates of two reads of the same line, each text scored by the mean
// of its two confidences (0 where a read did not offer it): a text both reads
// agree on outranks one that only one read found. Up to `limit`, best first.
std::vector<PlateCandidate> mergedReads(const std::vector<PlateCandidate>& first,
                                        const std::vector<PlateCandidate>& second, int limit);

// A plain text read through the templates: the best fitting reading of the
// same length, where every character counts as certain, so the layouts'
// priors and the cost of each look-alike change decide. Returns false when
// no layout fits; `templateName` receives the template used.
bool correctToTemplate(const std::string& text, const std::vector<const PlateTemplate*>& templates,
                       std::string& corrected, std::string& templateName);

}  // namespace kavrix
