/*
 * Runs one engine over a list of images and turns each image into one JSON line with its timings,
 * its scores against the annotated plate and the lists the engine returned. runRegion creates and
 * configures the engine once, then passes it to measureImage, which times recognize and scores the
 * text left in the buffer. An image that ends with an error code still gets a record, but one
 * without the score fields, and the run goes on to the next image.
 */
#include "RegionRun.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include <nlohmann/json.hpp>

#include "Kavrix.h"
#include "Scoring.h"

namespace kavrix_bench {

namespace {

double cpuMsNow() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The steady clock has no meaningful zero but never goes back, so only differences between two
// calls are used.
double wallMsNow() {
    using Ms = std::chrono::duration<double, std::milli>;
    return Ms(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double tenths(double ms) { return std::round(ms * 10) / 10; }

// The three calls of one job; the result text is left in `buf`.
int recognize(KavrixObject engine, const std::string& bytes, std::vector<char>& buf) {
    // Each call runs only if the one before returned 0, so the code handed back is that of the
    // first step that failed.
    int code = kvxAddImage(engine, bytes.data(), static_cast<long>(bytes.size()));
    if (code == 0) code = kvxinference(engine);
    if (code == 0) code = kvxGetResultJSON(engine, buf.data(), static_cast<int>(buf.size()));
    return code;
}

nlohmann::ordered_json measureImage(KavrixObject engine, const LabelledImage& image) {
    // The image bytes and the buffer are prepared before the clocks start, so loading is not
    // charged to the engine.
    const std::string bytes = kavrix_bench::imageBytes(image);
    std::vector<char> buf(kavrixResultBufferSize, '\0');
    const double wall0 = wallMsNow();
    const double cpu0 = cpuMsNow();
    const int code = recognize(engine, bytes, buf);
    const double cpu1 = cpuMsNow();
    const double wall1 = wallMsNow();

    nlohmann::ordered_json record = {
        {"file", image.region + "/" + image.image.filename().string()},
        {"truth", image.truth},
        {"code", code},
        {"ms", tenths(wall1 - wall0)},
        {"cpu_ms", tenths(cpu1 - cpu0)},
    };
    if (code != 0) return record;
    // With exceptions switched off, unparsable text gives a discarded value, which the next check
    // turns into a record with "json_error".
    nlohmann::ordered_json result = nlohmann::ordered_json::parse(buf.data(), nullptr, false);
    if (result.is_discarded() || !result.is_object()) {
        record["json_error"] = "result is not a JSON object";
        return record;
    }
    const nlohmann::ordered_json plates = result.value("plates", nlohmann::ordered_json::array());
    const Score score = scorePlates(plates, image);
    record["noplate"] = score.noPlate;
    record["located"] = score.located;
    record["overlap"] = std::round(bestOverlap(plates, image.box) * 100) / 100;
    record["top1"] = score.top1;
    record["top10"] = score.top10;
    record["elsewhere"] = score.elsewhere;
    if (ObjectScore objects; scoreObjects(result, image, objects)) {
        record["vehicles_found"] = objects.vehicles;
        record["persons_found"] = objects.persons;
        record["plate_on_vehicle"] = objects.plateOnVehicle;
    }
    record["readings"] = plates;
    // Kept as the engine sent them, for the page of misses to draw; an
    // engine without them leaves them out.
    for (const char* list : {"vehicles", "persons"}) {
        if (result.contains(list)) record[list] = result[list];
    }
    return record;
}

}  // namespace

int runRegion(const RegionSetup& setup, const std::vector<LabelledImage>& images,
              std::FILE* out) {
    std::string configPath = setup.engineConfig;
    int code = 0;
    KavrixObject engine = KavrixInit(configPath.data(), &code);
    // An engine that is null while the code is still 0 is reported as -1, so a failed start cannot
    // look like success.
    if (engine == nullptr || code != 0) return code != 0 ? code : -1;

    KavrixSetting settings = setup.settings;
    settings.templateCountries = setup.templates;
    settings.expandedResult = setup.expandedResult;
    if (!KavrixSettings(engine, settings)) return static_cast<int>(KAVRIX::KavrixErrors::KV_TEMPLATELOADFALSE);

    for (const LabelledImage& image : images) {
        // Without the replace handler, dump would throw on text that is not valid UTF-8 and end
        // the run.
        const std::string line =
            measureImage(engine, image).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        std::fputs(line.c_str(), out);
        std::fflush(out);
    }
    return 0;
}

}  // namespace kavrix_bench
