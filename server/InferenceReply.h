// The one-line JSON reply of "/ImageInference".
#pragma once

#include <string>

// Status codes the server adds to the engine's own.
const int statusNoImagePart = 1000;
const int statusQueueFull = 1001;
const int statusSlotBusy = 1002;

// {"status":S[,"result":R][,"timePeriod":T]}: R is the engine's JSON text
// inserted verbatim and left out when empty; T is left out when 0.
std::string formatInferenceReply(int status, const std::string& result, unsigned long timePeriod);
