// SPDX-License-Identifier: Apache-2.0
// Draws the picture of a machined plate used by examples/rotated_part.json:
// a 320x240 grey image of a plate turned 20 degrees clockwise about
// (160, 120), with two bored holes and a slot, on a darker bench.
// usage: mvroi_test_image OUT.png
#include "png_io.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSamples = 4; // per axis, for smooth edges
constexpr double kPi = 3.14159265358979323846;
constexpr double kPlateAngle = 20.0 * kPi / 180.0;
constexpr double kPlateX = 160.0, kPlateY = 120.0;
constexpr double kPlateHalfW = 100.0, kPlateHalfH = 55.0;
constexpr double kHoleRadius = 14.0, kHoleOffset = 60.0;
constexpr double kSlotY = 28.0, kSlotHalfW = 26.0, kSlotHalfH = 6.0;

// Brightness of one point of the scene, 0..255.
double scene(double x, double y) {
    double dx = x - kPlateX, dy = y - kPlateY;
    // into the plate's own axes (its x axis is turned clockwise on the display)
    double u = std::cos(kPlateAngle) * dx + std::sin(kPlateAngle) * dy;
    double v = -std::sin(kPlateAngle) * dx + std::cos(kPlateAngle) * dy;
    double bench = 48.0 + 10.0 * std::sin(x * 0.05) * std::cos(y * 0.07);
    if (std::fabs(u) > kPlateHalfW || std::fabs(v) > kPlateHalfH) return bench;
    if (std::hypot(u - kHoleOffset, v) < kHoleRadius || std::hypot(u + kHoleOffset, v) < kHoleRadius)
        return 22.0;
    if (std::fabs(u) < kSlotHalfW && std::fabs(v - kSlotY) < kSlotHalfH) return 30.0;
    double edge = std::fmin(kPlateHalfW - std::fabs(u), kPlateHalfH - std::fabs(v));
    double brushed = 6.0 * std::sin(u * 0.9);
    return (edge < 3.0 ? 150.0 : 196.0) + brushed - 0.15 * v;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mvroi_test_image OUT.png\n");
        return 2;
    }
    mvroi::Picture picture;
    picture.width = kWidth;
    picture.height = kHeight;
    picture.channels = 3;
    picture.pixels.resize(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int row = 0; row < kHeight; ++row)
        for (int col = 0; col < kWidth; ++col) {
            double sum = 0.0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx)
                    sum += scene(col + (sx + 0.5) / kSamples - 0.5, row + (sy + 0.5) / kSamples - 0.5);
            double grey = std::fmin(255.0, std::fmax(0.0, sum / (kSamples * kSamples)));
            uint8_t* px = &picture.pixels[(static_cast<size_t>(row) * kWidth + col) * 3];
            px[0] = static_cast<uint8_t>(grey);
            px[1] = static_cast<uint8_t>(grey);
            px[2] = static_cast<uint8_t>(std::fmin(255.0, grey * 1.04));
        }
    std::vector<mvroi::PendingFile> pending(1);
    std::string error;
    if (!mvroi::writePngPending(argv[1], picture, &pending[0], &error) || !mvroi::commitPending(&pending, &error)) {
        std::fprintf(stderr, "mvroi_test_image: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
