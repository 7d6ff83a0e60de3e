// The five exported functions. Each one turns the opaque handle back into an
// Engine and keeps every exception inside the library: a C caller cannot
// catch one, and an engine failure must end the job, not the server.
#include <new>

#include "Engine.h"
#include "Kavrix.h"

namespace {

using kavrix::Code;
using kavrix::Engine;

int codeOf(Code code) { return static_cast<int>(code); }

Engine* engineOf(KavrixObject obj) { return static_cast<Engine*>(obj); }

// Runs one call of the job sequence with the exception barrier.
template <typename Call>
int guarded(KavrixObject obj, Call call) {
    if (obj == nullptr) return codeOf(Code::KV_OBJECTNULL);
    try {
        return codeOf(call(*engineOf(obj)));
    } catch (const std::bad_alloc&) {
        return codeOf(Code::KV_INFERENCEFAIL);
    } catch (...) {
        return codeOf(Code::KV_INFERENCEFAIL);
    }
}

}  // namespace

extern "C" {

KAVRIX_API KavrixObject KavrixInit(char* libraryConfigPath, int* error) {
    Code code = Code::KV_CONFIGNOTFOUNDORDAMAGED;
    KavrixObject obj = nullptr;
    try {
        // Objects are never released (include/Kavrix.h, convention 1).
        obj = Engine::create(libraryConfigPath ? libraryConfigPath : "", &code).release();
    } catch (...) {
        code = Code::KV_CONFIGNOTFOUNDORDAMAGED;
    }
    if (error != nullptr) *error = codeOf(code);
    return obj;
}

KAVRIX_API bool KavrixSettings(KavrixObject obj, KavrixSetting settings) {
    if (obj == nullptr) return false;
    try {
        return engineOf(obj)->applySettings(settings);
    } catch (...) {
        return false;
    }
}

KAVRIX_API int kvxAddImage(KavrixObject obj, const char* data, long size) {
    return guarded(obj, [&](Engine& e) { return e.addImage(data, size); });
}

KAVRIX_API int kvxinference(KavrixObject obj) {
    return guarded(obj, [](Engine& e) { return e.infer(); });
}

KAVRIX_API int kvxGetResultJSON(KavrixObject obj, char* buf, int size) {
    return guarded(obj, [&](Engine& e) { return e.copyResult(buf, size); });
}

}  // extern "C"
