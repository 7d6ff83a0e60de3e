/*
 * Reduces per-image records to one Summary of counts and timings, and prints summaries as rows of
 * two fixed-width tables on standard output. summarize walks the records once and sets the timings
 * aside for quantile, which needs them all. A header and its row function share column widths, so
 * a width changed in one must be changed in the other.
 */
#include "Report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kavrix_bench {

// Sorts its own copy, so the caller's order is kept. For 10, 20, 40 and p = 0.9 the position is
// 1.8, which gives 20 + (40 - 20) * 0.8 = 36.
double quantile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const double pos = p * static_cast<double>(values.size() - 1);
    const size_t lo = static_cast<size_t>(std::floor(pos));
    // At p = 1, or with a single value, there is no upper neighbour, so the last value stands in
    // for it.
    const size_t hi = std::min(lo + 1, values.size() - 1);
    return values[lo] + (values[hi] - values[lo]) * (pos - static_cast<double>(lo));
}

Summary summarize(const std::vector<nlohmann::json>& records) {
    Summary s;
    std::vector<double> wall, cpu;
    for (const auto& r : records) {
        ++s.images;
        // A crash record may carry no code, which reads as 0 here, so it is tested separately; a
        // record that meets several conditions still counts once.
        if (r.value("code", 0) != 0 || r.contains("json_error") || r.contains("crash")) ++s.errors;
        s.noPlate += r.value("noplate", false) ? 1 : 0;
        s.located += r.value("located", false) ? 1 : 0;
        s.elsewhere += r.value("elsewhere", 0);
        s.top1 += r.value("top1", false) ? 1 : 0;
        s.top10 += r.value("top10", false) ? 1 : 0;
        // Both lists grow together, so the wall and CPU figures cover the same images.
        if (r.contains("ms")) {
            wall.push_back(r.value("ms", 0.0));
            cpu.push_back(r.value("cpu_ms", 0.0));
        }
        // The field's presence, not its value, tells that vehicles were looked for: a count of 0
        // still adds to withObjects.
        if (r.contains("vehicles_found")) {
            ++s.withObjects;
            s.withVehicle += r.value("vehicles_found", 0) > 0 ? 1 : 0;
            s.vehicles += r.value("vehicles_found", 0);
            s.withPerson += r.value("persons_found", 0) > 0 ? 1 : 0;
            if (r.value("top1", false)) {
                ++s.readWithObjects;
                s.readOnVehicle += r.value("plate_on_vehicle", false) ? 1 : 0;
            }
        }
    }
    // With no timings the loop body never runs, so nothing is divided by zero and the mean stays
    // 0.
    for (double c : cpu) s.cpuMean += c / static_cast<double>(cpu.size());
    s.wallMedian = quantile(wall, 0.5);
    s.wallP90 = quantile(wall, 0.9);
    s.cpuMedian = quantile(cpu, 0.5);
    s.cpuP90 = quantile(cpu, 0.9);
    return s;
}

namespace {

double percent(size_t part, size_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

void printTableHeader() {
    std::printf("%-10s %6s %7s %7s %8s %8s %9s %6s  %15s  %15s\n", "region", "images", "top-1",
                "top-10", "located", "no-plate", "elsewhere", "errors", "wall ms med/p90", "cpu ms med/p90");
}

// The no-plate, elsewhere and errors columns are plain counts; elsewhere counts plates, so it can
// exceed the number of images.
void printTableRow(const std::string& name, const Summary& s) {
    std::printf("%-10s %6zu %6.1f%% %6.1f%% %7.1f%% %8zu %9zu %6zu  %7.0f/%-7.0f  %7.0f/%-7.0f\n",
                name.c_str(), s.images, percent(s.top1, s.images), percent(s.top10, s.images),
                percent(s.located, s.images), s.noPlate, s.elsewhere, s.errors, s.wallMedian, s.wallP90,
                s.cpuMedian, s.cpuP90);
}

void printObjectsHeader() {
    std::printf("%-10s %6s %12s %14s %13s %17s %12s\n", "region", "images", "with vehicle", "vehicles/image",
                "with person", "plate in vehicle", "cpu ms mean");
}

void printObjectsRow(const std::string& name, const Summary& s) {
    const double perImage = s.withObjects == 0 ? 0.0 : double(s.vehicles) / double(s.withObjects);
    char inVehicle[32];
    std::snprintf(inVehicle, sizeof inVehicle, "%zu/%zu", s.readOnVehicle, s.readWithObjects);
    // The images column and the percentages rest on the images with a vehicle list, while the CPU
    // mean covers all timed images.
    std::printf("%-10s %6zu %11.1f%% %14.2f %12.1f%% %17s %12.1f\n", name.c_str(), s.withObjects,
                percent(s.withVehicle, s.withObjects), perImage, percent(s.withPerson, s.withObjects), inVehicle,
                s.cpuMean);
}

}  // namespace kavrix_bench
