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

constexpr int WIDTH = 320;
constexpr int HEIGHT = 240;
constexpr int SAMPLES = 4; // per axis, for smooth edges
constexpr double PI = 3.14159265358979323846;
constexpr double PLATE_ANGLE = 20.0 * PI / 180.0;
constexpr double PLATE_X = 160.0, PLATE_Y = 120.0;
constexpr double PLATE_HALF_W = 100.0, PLATE_HALF_H = 55.0;
constexpr double HOLE_RADIUS = 14.0, HOLE_OFFSET = 60.0;
constexpr double SLOT_Y = 28.0, SLOT_HALF_W = 26.0, SLOT_HALF_H = 6.0;

// Brightness of one point of the scene, 0..255.
double scene(double x, double y) {
    double dx = x - PLATE_X, dy = y - PLATE_Y;
    // into the plate's own axes (its x axis is turned clockwise on the display)
    double u = std::cos(PLATE_ANGLE) * dx + std::sin(PLATE_ANGLE) * dy;
    double v = -std::sin(PLATE_ANGLE) * dx + std::cos(PLATE_ANGLE) * dy;
    double bench = 48.0 + 10.0 * std::sin(x * 0.05) * std::cos(y * 0.07);
    if (std::fabs(u) > PLATE_HALF_W || std::fabs(v) > PLATE_HALF_H) return bench;
    if (std::hypot(u - HOLE_OFFSET, v) < HOLE_RADIUS || std::hypot(u + HOLE_OFFSET, v) < HOLE_RADIUS)
        return 22.0;
    if (std::fabs(u) < SLOT_HALF_W && std::fabs(v - SLOT_Y) < SLOT_HALF_H) return 30.0;
    double edge = std::fmin(PLATE_HALF_W - std::fabs(u), PLATE_HALF_H - std::fabs(v));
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
    picture.width = WIDTH;
    picture.height = HEIGHT;
    picture.channels = 3;
    picture.pixels.resize(static_cast<size_t>(WIDTH) * HEIGHT * 3);
    for (int row = 0; row < HEIGHT; ++row)
        for (int col = 0; col < WIDTH; ++col) {
            double sum = 0.0;
            for (int sy = 0; sy < SAMPLES; ++sy)
                for (int sx = 0; sx < SAMPLES; ++sx)
                    sum += scene(col + (sx + 0.5) / SAMPLES - 0.5, row + (sy + 0.5) / SAMPLES - 0.5);
            double grey = std::fmin(255.0, std::fmax(0.0, sum / (SAMPLES * SAMPLES)));
            uint8_t* px = &picture.pixels[(static_cast<size_t>(row) * WIDTH + col) * 3];
            px[0] = static_cast<uint8_t>(grey);
            px[1] = static_cast<uint8_t>(grey);
            px[2] = static_cast<uint8_t>(std::fmin(255.0, grey * 1.04));
        }
    std::vector<mvroi::PendingOutput> pending(1);
    mvroi::OutputTarget target;
    mvroi::ByteSink sink;
    std::string error;
    if (!mvroi::resolveOutput(argv[1], &target, &error) || !mvroi::beginOutput(target, &pending[0], &sink, &error) ||
        !mvroi::writePng(picture.pixels.data(), WIDTH, HEIGHT, 3, mvroi::overlayPngSettings(9), &sink, &error) ||
        !mvroi::finishOutput(&pending[0], sink, true, &error) || !mvroi::commitOutputs(&pending, &error)) {
        std::fprintf(stderr, "mvroi_test_image: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
