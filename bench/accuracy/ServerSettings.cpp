/*
 * Copies the five engine keys of a JSON config file over the caller's settings, all of them or, on
 * any failure, none.
 */
#include "ServerSettings.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace kavrix_bench {

bool readServerSettings(const std::string& path, KavrixSetting& settings, std::string& why) {
    std::ifstream in(path);
    if (!in) {
        why = "cannot read " + path;
        return false;
    }
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        why = path + " is not a JSON object";
        return false;
    }
    try {
        // Works on a copy because value() throws on a key of the wrong type: with a good
        // minSymbolsPlate and a text for maxSymbolsPlate, the first would otherwise already be
        // changed when the second fails.
        KavrixSetting s = settings;
        s.detectConfThresh = j.value("detectConfThresh", s.detectConfThresh);
        s.minPlateHeight = j.value("minPlateHeight", s.minPlateHeight);
        s.minPlateWidth = j.value("minPlateWidth", s.minPlateWidth);
        s.minSymbolsPlate = j.value("minSymbolsPlate", s.minSymbolsPlate);
        s.maxSymbolsPlate = j.value("maxSymbolsPlate", s.maxSymbolsPlate);
        settings = s;
    } catch (const nlohmann::json::exception& e) {
        why = path + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace kavrix_bench
