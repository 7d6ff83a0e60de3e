#include "Scoring.h"

namespace kavrix_bench {

std::string normalizePlate(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == ' ' || c == '-') continue;
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

namespace {

bool textIs(const nlohmann::ordered_json& item, const std::string& want) {
    if (!item.is_object()) return false;
    auto text = item.find("text");
    return text != item.end() && text->is_string() &&
           normalizePlate(text->get<std::string>()) == want;
}

}  // namespace

Score scorePlates(const nlohmann::ordered_json& plates, const std::string& truth) {
    Score score;
    if (!plates.is_array() || plates.empty()) {
        score.noPlate = true;
        return score;
    }
    const std::string want = normalizePlate(truth);
    score.top1 = textIs(plates.front(), want);
    score.top10 = score.top1;
    for (const auto& plate : plates) score.top10 = score.top10 || textIs(plate, want);
    const auto& first = plates.front();
    if (first.is_object() && first.contains("candidates") && first["candidates"].is_array()) {
        for (const auto& candidate : first["candidates"]) {
            score.top10 = score.top10 || textIs(candidate, want);
        }
    }
    return score;
}

}  // namespace kavrix_bench
