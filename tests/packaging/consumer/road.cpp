// SPDX-License-Identifier: Apache-2.0
// The road through all three families from C++, on a worker thread, with
// a frame turned a quarter turn so the carried point proves the direction.
#include "mvsupport.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int WIDTH = 40, HEIGHT = 30;

int road() {
    if (kesMemInit(nullptr, KES_MODE_ARENA) == nullptr) return 1;
    void* block = kesMalloc(cordCalc(2));
    CordFrame* root = nullptr;
    if (block == nullptr || cordInit(block, 2, &root) != 0) return 2;
    CordFrame* part = cordChild(root);
    // origin (20, 15), turned a quarter turn clockwise on the display
    if (part == nullptr || cordUpdate(20.0f, 15.0f, 1.0f, 1.0f, 1.5707964f, 0.0f, part) != 0) return 3;
    const float along[2] = {5.0f, 0.0f};
    float at[2];
    if (cordInvLookImage(along, part, at) != 0) return 4;
    // the frame's +x now points down the image
    if (std::fabs(at[0] - 20.0f) > 1e-4f || std::fabs(at[1] - 20.0f) > 1e-4f) return 5;

    auto* list = static_cast<IroiShapeList*>(kesMalloc(static_cast<int32_t>(IROI_SHAPE_LIST_BYTES(1))));
    if (list == nullptr) return 6;
    std::memset(list, 0, IROI_SHAPE_LIST_BYTES(1));
    list->count = 1;
    list->shapes[0].kind = IROI_SHAPE_CIRCLE;
    list->shapes[0].mode = IROI_INCLUDE;
    list->shapes[0].params.circle = {std::round(at[0]), std::round(at[1]), 1.0f};

    IroiMask* mask = nullptr;
    IroiSize size{WIDTH, HEIGHT};
    IroiResult result{};
    if (iroiCreate(&mask, &size) != 0 || iroiProcess(mask, list, &result) != 0) return 7;
    std::vector<int> set;
    for (int k = 0; k < WIDTH * HEIGHT; ++k)
        if (result.image->pixels[k] == 255) set.push_back(k);
    // the centre and its four edge neighbours
    const std::vector<int> expected = {19 * WIDTH + 20, 20 * WIDTH + 19, 20 * WIDTH + 20, 20 * WIDTH + 21,
                                       21 * WIDTH + 20};
    if (set != expected) return 8;
    if (result.box->minCol != 19 || result.box->maxRow != 21) return 9;
    if (iroiRelease(mask) != 0) return 10;
    if (kesFree(list) != 0 || kesFree(block) != 0 || kesMemRelease() != 0) return 11;
    return 0;
}

} // namespace

int main() {
    int code = -1;
    std::thread worker([&code] { code = road(); });
    worker.join();
    std::printf("road_cxx: %s (%d)\n", code == 0 ? "ok" : "failed", code);
    return code == 0 ? 0 : 1;
}
