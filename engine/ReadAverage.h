// Joins what several readers of one cut read: the same network trained with
// other seeds misreads different cuts, so where they agree on the layout of
// the text, their averaged character probabilities are surer of the right
// character than any one of them.
#pragma once

#include <vector>

#include "LineReader.h"

namespace kavrix {

// The first read, with each character's options averaged over the reads of
// as many characters as the first (missing options count as 0), most
// probable first, at most `options` per character. Reads of another length
// are left out: two reads whose characters do not line up cannot be
// averaged character by character, and the first one leads.
std::vector<CharSlot> averageReads(const std::vector<std::vector<CharSlot>>& reads, int options);

}  // namespace kavrix
