// Vehicles and persons in a photo: NanoDet-g, a COCO detector, run on the
// whole photo scaled down to a small input. Integrators use the vehicles to
// tie a plate to its car and to count traffic, the persons to tell a
// pedestrian at a barrier from a car.
//
// The network (scripts/setup_models.sh makes it) takes the photo as BGR
// 0..255 and normalises it itself. Its one output has a row per cell of its
// three grids (strides 8, 16 and 32, each row-major): seven class scores
// (person, bicycle, car, motorcycle, bus, train, truck, after the sigmoid)
// and then, per box side (left, top, right, bottom), eleven logits over the
// side's distance from the cell centre in strides. The same network with a
// plate head trained on its features (train/detector/) has, after those, a
// plate score and the plate box's logits: one run then finds vehicles,
// persons and where the plates are.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "Network.h"
#include "PlanarInput.h"
#include "PlateResult.h"

namespace kavrix {

struct ObjectThresholds {
    // A vehicle's score is the best of its vehicle classes' scores: the
    // classes are loose (a van comes out as truck or bus), the score of
    // "some vehicle is here" is not. Above 1 a kind is not looked for.
    float vehicle = 0.25f;
    float person = 0.25f;
    // Plate boxes, from a network with the plate head; above 1 (the
    // default) not looked for.
    float plate = 2.0f;
};

class ObjectDetector {
public:
    // The photo is scaled to fit inside width x height (multiples of 32),
    // and each side of the input is the scaled photo's rounded up to a
    // multiple of 32: no work goes into padding a square photo to a wide
    // box. Both runtimes take any such size.
    ObjectDetector(std::unique_ptr<Network> network, int width, int height);

    // Fills result.vehicles and result.persons, best first, and returns the
    // plate boxes the plate head found, best first (none without the head).
    // Does not run the network when every threshold is above 1 (the plate's
    // counts only with the head). Runs before any plate is read;
    // tieToVehicles then ties the plates read.
    std::vector<ObjectSighting> find(const cv::Mat& bgr, const ObjectThresholds& thresholds, ImageResult& result);

    // Runs one photo-sized input, so that a network that cannot run at the
    // configured size fails at start-up (throws) rather than on a photo.
    void warmUp();

    // Whether the network has the plate head: known once it has run.
    bool hasPlateHead() const { return plateHead_; }

private:
    cv::Size inputSize(const cv::Size& photo) const;
    // The columns of the output's rows: with or without the plate head.
    // Throws when the output fits neither at this input size.
    int rowWidthOf(const cv::Mat& out, const cv::Size& input);

    std::unique_ptr<Network> network_;
    cv::Size box_;
    PlanarInput input_;  // made in the same memory for every photo
    bool plateHead_ = false;
};

// Ties each plate of the result to the vehicle that holds it (vehicleHolding).
void tieToVehicles(ImageResult& result);

// The vehicle whose box holds the plate's box (most of its area, as a plate
// at a bumper's edge may stick out a little); the smallest such vehicle when
// boxes nest, as a car parked in front of a bus is inside the bus's box.
// -1 when none does.
int vehicleHolding(const PlateReading& plate, const std::vector<ObjectSighting>& vehicles);

}  // namespace kavrix
