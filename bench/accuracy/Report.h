// Figures over a set of per-image records, and the table they are printed in.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kavrix_bench {

struct Summary {
    size_t images = 0;
    size_t top1 = 0;
    size_t top10 = 0;
    size_t noPlate = 0;
    size_t located = 0;
    size_t elsewhere = 0;  // plates away from the annotated one, over all images
    size_t errors = 0;  // a non-zero code, an unreadable result or a crash
    double wallMedian = 0, wallP90 = 0;
    double cpuMedian = 0, cpuP90 = 0, cpuMean = 0;
    // Of the images whose result lists vehicles at all (an engine that does
    // not look for them lists none): those with a vehicle, the vehicles and
    // persons listed, and of those read right, the ones whose annotated plate
    // lies inside a listed vehicle.
    size_t withObjects = 0, withVehicle = 0, vehicles = 0, withPerson = 0;
    size_t readWithObjects = 0, readOnVehicle = 0;
};

// Summarizes per-image records. Timings cover every image that returned,
// including those that ended with an error code; a crash has no timing.
Summary summarize(const std::vector<nlohmann::json>& records);

// The p-th quantile (0..1) with linear interpolation between neighbours;
// 0 for no values.
double quantile(std::vector<double> values, double p);

void printTableHeader();
void printTableRow(const std::string& name, const Summary& s);
// The vehicles and persons around the plates, and the mean CPU per image
// (what an extra stage adds to every image shows in the mean).
void printObjectsHeader();
void printObjectsRow(const std::string& name, const Summary& s);

}  // namespace kavrix_bench
