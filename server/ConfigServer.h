// The server's configuration record and its loader.
#pragma once

#include <string>
#include <vector>

#include "Kavrix.h"

// Result slots in the ring, and the ceiling of "maxImagesInQueue".
const int maxImages = 1000;
// Size of the engine-object and worker tables, and the ceiling of "gpuObjects".
const int maxGPUObjects = 16;
// Default of "maxUploadBytes": 32 MiB, far above any camera image, and the
// proxy's own default body limit. Each connection thread may hold one upload
// while it waits for its job, so this bounds the server's memory (README,
// "Operating limits").
const long long defaultMaxUploadBytes = 32LL * 1024 * 1024;

// Field order and defaults are those of the config file's documentation.
// versionKVS, maxImagesInQueue and expandedResult have no initialiser: the
// process-wide record is zero-initialised, and a local one must be
// value-initialised (ConfigSetting{}) to read them.
struct ConfigSetting {
    int versionKVS;
    int maxImagesInQueue;
    std::string pathToConfigForLibrary;
    float detectConfThresh = 0.25f;
    int minPlateHeight = 12;
    int minPlateWidth = 60;
    std::vector<std::string> plateTemplates;
    int minSymbolsPlate = 6;
    int maxSymbolsPlate = 15;
    unsigned int gpuObjects = 1;
    int mode = 0;
    int port = 8080;
    int expandedResult;
    // Largest request body the HTTP front end reads; a larger declared body
    // is answered 413 without being stored. 0 means no limit.
    long long maxUploadBytes = defaultMaxUploadBytes;
    // Engine settings passed on as they are; absent keys keep the defaults of
    // a fresh KavrixSetting. The switches are on when not 0.
    int mem = KavrixSetting{}.mem;
    int memoryNumberFrames = KavrixSetting{}.memoryNumberFrames;
    int memoryNumberRepeat = KavrixSetting{}.memoryNumberRepeat;
    int turnNumber = KavrixSetting{}.turnNumber;
    int bigSymbols = KavrixSetting{}.bigSymbols;
    float detectConfVehicle = KavrixSetting{}.detectConfVehicle;
    float detectConfPerson = KavrixSetting{}.detectConfPerson;
};

// Reads the JSON config file at path into res. Returns false when the path is
// not a regular file or cannot be opened (silently), is not valid JSON or has
// the wrong version (with a message on the error stream), or when a key is
// missing, has a value of the wrong kind or out of its range (with a message
// naming the key). On false, res may be partly updated and must not be used.
bool loadConfig(std::string path, ConfigSetting& res);

// The settings record the server hands to every engine object.
KavrixSetting engineSettings(const ConfigSetting& c);

// The settings record a server started with the config file at `path` would
// hand its engines, for the tools that read plates as a server would. False
// (with loadConfig's messages) when a server would not start with the file.
bool engineSettingsFromFile(const std::string& path, KavrixSetting& settings);
