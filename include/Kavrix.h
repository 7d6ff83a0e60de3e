// The recognition engine's interface: five unmangled functions in
// libkavrix.so.7. Any build of the engine that keeps these shapes can be
// dropped in beside the server without rebuilding it.
//
// Conventions:
// 1. A KavrixObject is an opaque handle owned by the engine. It is created by
//    KavrixInit and never released; null means "no object".
// 2. One object is called by one thread at a time: it is created and
//    configured on one thread, then handed to a single worker that makes all
//    further calls. The engine may use several threads inside one call.
// 3. Every call returns a KAVRIX::KavrixErrors value as int; 0 is success and
//    any other value ends the current job.
// 4. Per job: kvxAddImage, then kvxinference, then kvxGetResultJSON, each only
//    after the previous one returned 0. The image bytes stay valid until the
//    job's last call returns; the engine may not keep the pointer after that.
// 5. kvxGetResultJSON writes a NUL-terminated JSON text of at most size-1
//    bytes into buf, or returns KV_OUTJSONBUFFERSMALL and leaves nothing the
//    caller may read. The caller does not clear buf. The server's buffer is
//    kavrixResultBufferSize bytes.
// 6. KavrixSetting is passed by value and contains standard-library types, so
//    server and engine must be built with the same C++ standard library ABI.
#pragma once

#include <string>
#include <vector>

#include "KavrixErrors.h"

// Forms of the plate text in the result (KavrixSetting::typeResultNumberStr).
#define Kavrix_RESULT_NUMBER_FULL 0
#define Kavrix_RESULT_NUMBER_UTF8 1
#define Kavrix_RESULT_NUMBER_1251 2
#define Kavrix_RESULT_NUMBER_LATIN 3

#define KAVRIX_API __attribute__((visibility("default")))

typedef void* KavrixObject;

// Size of the result buffer the server hands to kvxGetResultJSON.
const int kavrixResultBufferSize = 10000;

struct KavrixSetting {
    float detectConfThresh = 0.25f;
    int minPlateHeight = 12;
    int minPlateWidth = 50;
    std::vector<std::string> templateCountries;
    bool turnNumber = true;
    int memoryNumberFrames = 4;
    int memoryNumberRepeat = 2;
    int minSymbolsPlate = 6;
    int maxSymbolsPlate = 15;
    bool mem = false;
    bool expandedResult = false;
    int typeResultNumberStr = Kavrix_RESULT_NUMBER_LATIN;
    bool bigSymbols = false;
    float detectConfPerson = 0.25f;
    float detectConfVehicle = 0.25f;
};

extern "C" {

// Creates an engine object. libraryConfigPath names the engine's own config
// file; an empty string means built-in defaults. *error must be 0 on entry and
// receives the result code; the call failed when the handle is null or the
// code is not 0.
KAVRIX_API KavrixObject KavrixInit(char* libraryConfigPath, int* error);

// Applies the settings once, before the object's worker starts.
KAVRIX_API bool KavrixSettings(KavrixObject obj, KavrixSetting settings);

// Hands the engine one encoded image (the uploaded bytes as received).
KAVRIX_API int kvxAddImage(KavrixObject obj, const char* data, long size);

// Runs recognition on the image added last.
KAVRIX_API int kvxinference(KavrixObject obj);

// Copies the result JSON of the last inference into buf (see convention 5).
KAVRIX_API int kvxGetResultJSON(KavrixObject obj, char* buf, int size);

}  // extern "C"
