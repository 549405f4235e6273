// SPDX-License-Identifier: Apache-2.0
#include "road.h"

#include "carry.h"
#include "exit_codes.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace mvroi {

namespace {

// kesMalloc'd buffers, given back newest first whichever way the road ends.
struct Buffers {
    void* items[2] = {nullptr, nullptr};
    int count = 0;

    void* take(int32_t bytes) {
        void* p = kesMalloc(bytes);
        if (p != nullptr) items[count++] = p;
        return p;
    }
    bool giveBack() {
        bool ok = true;
        while (count > 0) ok = kesFree(items[--count]) == 0 && ok;
        return ok;
    }
};

bool fail(RoadOutcome* out, int code, const std::string& why) {
    out->exitCode = code;
    out->error = why;
    return false;
}

bool placeFrames(const Inspection& in, CordFrame* root, std::vector<CordFrame*>* records, RoadOutcome* out) {
    for (const FrameEntry& f : in.frames) {
        CordFrame* parent = f.parent < 0 ? root : (*records)[static_cast<size_t>(f.parent)];
        CordFrame* frame = cordChild(parent);
        if (frame == nullptr) return fail(out, EXIT_FAILED, "cordChild failed for frame \"" + f.name + "\"");
        if (cordUpdate(f.originX, f.originY, f.scale, f.aspect, radiansOf(f.angleDegrees),
                       radiansOf(f.skewDegrees), frame) != 0)
            return fail(out, EXIT_FAILED, "cordUpdate failed for frame \"" + f.name + "\"");
        records->push_back(frame);
    }
    for (size_t k = 0; k < in.frames.size(); ++k) {
        const float origin[2] = {0.0f, 0.0f};
        float at[2];
        if (cordInvLookImage(origin, (*records)[k], at) != 0)
            return fail(out, EXIT_FAILED, "cordInvLookImage failed for frame \"" + in.frames[k].name + "\"");
        out->origins.push_back({in.frames[k].name, at[0], at[1]});
    }
    return true;
}

bool fillShapes(const Inspection& in, CordFrame* root, const std::vector<CordFrame*>& records,
                IroiShapeList* list, RoadOutcome* out) {
    list->count = static_cast<int32_t>(in.shapes.size());
    for (size_t k = 0; k < in.shapes.size(); ++k) {
        int frame = in.shapes[k].frame;
        InputError why;
        CarryResult r = carryShape(in, k, frame < 0 ? root : records[static_cast<size_t>(frame)],
                                   iroiShapeAt(list, static_cast<int32_t>(k)), &why);
        if (r != CARRY_OK) return fail(out, r == CARRY_NOT_EXACT ? EXIT_NOT_EXACT : EXIT_BAD_INPUT, why.text());
    }
    return true;
}

bool drawMask(const Inspection& in, IroiShapeList* list, RoadOutcome* out) {
    IroiMask* mask = nullptr;
    IroiSize size{in.width, in.height};
    int32_t code = iroiCreate(&mask, &size);
    if (code != 0) return fail(out, EXIT_FAILED, "iroiCreate failed with " + std::to_string(code));
    IroiResult result;
    std::memset(&result, 0, sizeof result);
    code = iroiProcess(mask, list, &result);
    if (code == 0) {
        const IroiImage* image = result.image;
        out->box = *result.box;
        out->mask.resize(static_cast<size_t>(in.width) * static_cast<size_t>(in.height));
        for (int row = 0; row < image->height; ++row)
            std::memcpy(&out->mask[static_cast<size_t>(row) * static_cast<size_t>(in.width)],
                        image->pixels + static_cast<size_t>(row) * static_cast<size_t>(image->width),
                        static_cast<size_t>(in.width));
    }
    iroiRelease(mask);
    if (code != 0) return fail(out, EXIT_FAILED, "iroiProcess failed with " + std::to_string(code));
    for (uint8_t v : out->mask) out->pixelsSet += v != 0;
    return true;
}

void road(const Inspection& in, RoadOutcome* out) {
    auto start = std::chrono::steady_clock::now();
    if (kesMemInit(nullptr, KES_MODE_ARENA) == nullptr) {
        fail(out, EXIT_FAILED, "kesMemInit failed");
        return;
    }
    Buffers buffers;
    int32_t count = static_cast<int32_t>(in.frames.size()) + 1; // the root too
    void* block = buffers.take(cordCalc(count));
    CordFrame* root = nullptr;
    std::vector<CordFrame*> records;
    if (block == nullptr) fail(out, EXIT_FAILED, "kesMalloc failed for the frame pool");
    else if (cordInit(block, count, &root) != 0) fail(out, EXIT_FAILED, "cordInit failed");
    else if (placeFrames(in, root, &records, out)) {
        auto* list = static_cast<IroiShapeList*>(
            buffers.take(static_cast<int32_t>(IROI_SHAPE_LIST_BYTES(in.shapes.size()))));
        if (list == nullptr) fail(out, EXIT_FAILED, "kesMalloc failed for the shape list");
        else {
            std::memset(list, 0, IROI_SHAPE_LIST_BYTES(in.shapes.size()));
            if (fillShapes(in, root, records, list, out)) drawMask(in, list, out);
        }
    }
    bool freed = buffers.giveBack();
    int32_t released = kesMemRelease();
    if (out->exitCode == 0 && !freed) fail(out, EXIT_FAILED, "kesFree refused a buffer");
    if (out->exitCode == 0 && released != 0)
        fail(out, EXIT_FAILED, "kesMemRelease failed with " + std::to_string(released));
    out->milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

RoadOutcome runRoadOnWorker(const Inspection& inspection) {
    RoadOutcome outcome;
    std::thread worker(road, std::cref(inspection), &outcome);
    worker.join();
    return outcome;
}

} // namespace mvroi
