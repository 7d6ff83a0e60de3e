#include "ConfigServer.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

// The only format version this server reads.
const int versionConfig = 1;

namespace {

using nlohmann::json;

// Reads key into field, keeping the field's value when the key is absent.
// Conversion follows the JSON library: numbers and booleans convert to int
// and float (floats truncate toward zero), anything else throws.
template <typename T>
void readOr(const json& j, const char* key, T& field) {
    field = j.value(key, field);
}

void applyKeys(const json& j, ConfigSetting& res) {
    res.maxImagesInQueue = j.value("maxImagesInQueue", 1);
    if (res.maxImagesInQueue > maxImages) res.maxImagesInQueue = maxImages;

    // Read signed, stored unsigned: a negative count wraps to a huge value
    // and is then clamped to the table size like any other large one.
    res.gpuObjects = static_cast<unsigned int>(j.value("gpuObjects", 1));
    if (res.gpuObjects == 0) res.gpuObjects = 1;
    if (res.gpuObjects > static_cast<unsigned int>(maxGPUObjects)) res.gpuObjects = maxGPUObjects;

    res.pathToConfigForLibrary = j.value("pathToConfigForLibrary", std::string());
    readOr(j, "detectConfThresh", res.detectConfThresh);
    readOr(j, "minPlateHeight", res.minPlateHeight);
    readOr(j, "minPlateWidth", res.minPlateWidth);
    readOr(j, "minSymbolsPlate", res.minSymbolsPlate);
    readOr(j, "maxSymbolsPlate", res.maxSymbolsPlate);
    readOr(j, "expandedResult", res.expandedResult);
    res.plateTemplates = j.at("plateTemplates").get<std::vector<std::string>>();
    readOr(j, "port", res.port);
    readOr(j, "mode", res.mode);
}

}  // namespace

bool loadConfig(std::string path, ConfigSetting& res) {
    std::ifstream in(path);
    if (!in.is_open()) return false;

    json j;
    try {
        j = json::parse(in, nullptr, true, false);
    } catch (const json::parse_error& e) {
        std::cerr << "[loadConfig] parse error at byte " << e.byte << std::endl;
        return false;
    } catch (const json::exception& e) {
        // A number too large for a double is reported as out of range, not
        // as a syntax error.
        std::cerr << "[loadConfig] " << e.what() << std::endl;
        return false;
    }

    try {
        res.versionKVS = j.at("versionKVS").get<int>();
        if (res.versionKVS != versionConfig) {
            std::cerr << "[loadConfig] Wrong version config JSON " << std::endl;
            return false;
        }
        applyKeys(j, res);
    } catch (const json::exception& e) {
        std::cerr << "[loadConfig] " << e.what() << std::endl;
        return false;
    }
    return true;
}

KavrixSetting engineSettings(const ConfigSetting& c) {
    KavrixSetting s;
    s.detectConfThresh = c.detectConfThresh;
    s.maxSymbolsPlate = c.maxSymbolsPlate;
    s.minSymbolsPlate = c.minSymbolsPlate;
    s.minPlateWidth = c.minPlateWidth;
    s.minPlateHeight = c.minPlateHeight;
    s.templateCountries = c.plateTemplates;
    s.expandedResult = c.expandedResult == 1;
    return s;
}
