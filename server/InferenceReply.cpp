/*
 * Joins the reply from text pieces without escaping, so result must already be valid JSON.
 */
#include "InferenceReply.h"

std::string formatInferenceReply(int status, const std::string& result, unsigned long timePeriod) {
    std::string s = "{\"status\":" + std::to_string(status);
    if (!result.empty()) s += ",\"result\":" + result;
    if (timePeriod != 0) s += ",\"timePeriod\":" + std::to_string(timePeriod);
    s += "}";
    return s;
}
