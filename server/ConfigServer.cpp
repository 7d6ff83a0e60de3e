#include "ConfigServer.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <type_traits>

// The only format version this server reads.
const int versionConfig = 1;

namespace {

using nlohmann::json;

// A key whose value converts but makes no sense; loadConfig reports it like
// a conversion failure.
struct OutOfRange : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The JSON library's conversion: numbers and booleans convert to int and
// float, floats truncate toward zero, integers outside the int range narrow,
// anything else throws. Its cast of a floating-point number that the field
// cannot hold (1e99 into an int) is undefined, so such a value is refused.
template <typename T>
bool holds(double value) {
    if constexpr (std::is_integral<T>::value) {
        return value > double(std::numeric_limits<T>::min()) - 1 && value < double(std::numeric_limits<T>::max()) + 1;
    } else {
        return std::fabs(value) <= double(std::numeric_limits<T>::max());
    }
}

template <typename T>
T converted(const json& value, const char* key) {
    if (value.is_number_float() && !holds<T>(value.get<double>())) {
        throw OutOfRange(std::string("\"") + key + "\" is out of range");
    }
    return value.get<T>();
}

// Reads key into field, keeping the field's value when the key is absent.
template <typename T>
void readOr(const json& j, const char* key, T& field) {
    auto it = j.find(key);
    if (it != j.end()) field = converted<T>(*it, key);
}

// A key whose value must lie in [lo, hi] once truncated toward zero. It is
// checked as a double, before it is narrowed: 70000 or 2^32 + 8080 would
// otherwise wrap into the range (another port) without a word.
template <typename T>
void readInRange(const json& j, const char* key, T& field, double lo, double hi, const char* rule) {
    auto it = j.find(key);
    if (it == j.end()) return;
    const double value = std::trunc(it->get<double>());  // numbers and booleans, like the other keys
    if (!(value >= lo && value <= hi)) throw OutOfRange(std::string("\"") + key + "\" must be " + rule);
    field = static_cast<T>(value);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void applyKeys(const json& j, ConfigSetting& res) {
    res.maxImagesInQueue = 1;
    readOr(j, "maxImagesInQueue", res.maxImagesInQueue);
    if (res.maxImagesInQueue > maxImages) res.maxImagesInQueue = maxImages;

    // Read signed, stored unsigned: a negative count wraps to a huge value
    // and is then clamped to the table size like any other large one.
    int gpuObjects = 1;
    readOr(j, "gpuObjects", gpuObjects);
    res.gpuObjects = static_cast<unsigned int>(gpuObjects);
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
    readInRange(j, "port", res.port, 0, 65535, "0..65535");
    readOr(j, "mode", res.mode);
    readInRange(j, "maxUploadBytes", res.maxUploadBytes, 0, 9.2e18, "0 (no limit) or more");
    readOr(j, "mem", res.mem);
    readOr(j, "memoryNumberFrames", res.memoryNumberFrames);
    readOr(j, "memoryNumberRepeat", res.memoryNumberRepeat);
    readOr(j, "turnNumber", res.turnNumber);
    readOr(j, "bigSymbols", res.bigSymbols);
    readOr(j, "detectConfVehicle", res.detectConfVehicle);
    readOr(j, "detectConfPerson", res.detectConfPerson);
}

}  // namespace

bool loadConfig(std::string path, ConfigSetting& res) {
    // A directory would make the read throw, and a FIFO would block start-up
    // forever: only a regular file (or a link to one) is a config file.
    if (!isRegularFile(path)) return false;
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
        res.versionKVS = converted<int>(j.at("versionKVS"), "versionKVS");
        if (res.versionKVS != versionConfig) {
            std::cerr << "[loadConfig] Wrong version config JSON " << std::endl;
            return false;
        }
        applyKeys(j, res);
    } catch (const json::exception& e) {
        std::cerr << "[loadConfig] " << e.what() << std::endl;
        return false;
    } catch (const OutOfRange& e) {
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
    s.mem = c.mem != 0;
    s.memoryNumberFrames = c.memoryNumberFrames;
    s.memoryNumberRepeat = c.memoryNumberRepeat;
    s.turnNumber = c.turnNumber != 0;
    s.bigSymbols = c.bigSymbols != 0;
    s.detectConfVehicle = c.detectConfVehicle;
    s.detectConfPerson = c.detectConfPerson;
    return s;
}

bool engineSettingsFromFile(const std::string& path, KavrixSetting& settings) {
    ConfigSetting config{};
    if (!loadConfig(path, config)) return false;
    settings = engineSettings(config);
    return true;
}
