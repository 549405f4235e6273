// SPDX-License-Identifier: Apache-2.0
#include "road.h"

#include "carry.h"
#include "exit_codes.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace mvroi {

namespace {

// Room for frames frames and shapes shapes in the store's buffers: kept
// when it suffices, else given back and taken again, larger.
bool ensureBuffers(RoadStore* store, int32_t frames, int32_t shapes) {
    if (store->framePool != nullptr && frames <= store->poolFrames && shapes <= store->listShapes) return true;
    bool poolFits = store->framePool != nullptr && frames <= store->poolFrames;
    // The list is the newer block: it goes first, and the pool after it when that must grow too.
    if (store->shapeList != nullptr && kesFree(store->shapeList) != 0) return false;
    // Cleared as soon as the block is freed: an early return below would otherwise leave
    // giveBackBuffers a pointer to free a second time.
    store->shapeList = nullptr;
    if (!poolFits) {
        if (store->framePool != nullptr && kesFree(store->framePool) != 0) return false;
        // Doubling keeps regrowth rare when inspections get slowly larger: with room for 10
        // frames, a request for 11 takes 20, while one for 50 takes 50.
        store->poolFrames = std::max(frames, 2 * store->poolFrames);
        store->framePool = kesMalloc(cordCalc(store->poolFrames));
        if (store->framePool == nullptr) return false;
    }
    // The 1 gives an inspection without shapes a list on a new store too, where the other two
    // values are both 0.
    store->listShapes = std::max({shapes, 2 * store->listShapes, 1});
    store->shapeList = static_cast<IroiShapeList*>(
        kesMalloc(static_cast<int32_t>(IROI_SHAPE_LIST_BYTES(store->listShapes))));
    return store->shapeList != nullptr;
}

// Returns false in every case, so a caller can end with return fail(...). A problem noted earlier
// is replaced, which is why runRoadOnWorker looks at exitCode before it reports a failed cleanup.
bool fail(const Inspection& in, RoadOutcome* out, int code, const std::string& why) {
    out->exitCode = code;
    out->problem = InputError{};
    out->problem.file = in.path;
    out->problem.message = why;
    return false;
}

// Builds the tree in one pass, so a parent has to come before its children in in.frames: records
// holds just the frames made so far, and a negative parent means the root. records keeps the order
// of in.frames, which fillShapes relies on when it looks up a shape's frame by index.
bool placeFrames(const Inspection& in, CordFrame* root, std::vector<CordFrame*>* records, RoadOutcome* out) {
    for (const FrameEntry& f : in.frames) {
        CordFrame* parent = f.parent < 0 ? root : (*records)[static_cast<size_t>(f.parent)];
        CordFrame* frame = cordChild(parent);
        if (frame == nullptr) return fail(in, out, EXIT_FAILED, "cordChild failed for frame \"" + f.name + "\"");
        if (cordUpdate(f.originX, f.originY, f.scale, f.aspect, radiansOf(f.angleDegrees),
                       radiansOf(f.skewDegrees), frame) != 0)
            return fail(in, out, EXIT_FAILED, "cordUpdate failed for frame \"" + f.name + "\"");
        records->push_back(frame);
    }
    // Each frame's own (0, 0) goes through cordInvLookImage to give its place in the image, which
    // framesJson later prints under the frame's name.
    for (size_t k = 0; k < in.frames.size(); ++k) {
        const float origin[2] = {0.0f, 0.0f};
        float at[2];
        if (cordInvLookImage(origin, (*records)[k], at) != 0)
            return fail(in, out, EXIT_FAILED, "cordInvLookImage failed for frame \"" + in.frames[k].name + "\"");
        out->origins.push_back({in.frames[k].name, at[0], at[1]});
    }
    return true;
}

// Fills the list in the order of in.shapes and stops at the first shape that cannot be carried.
// carryShape describes the problem; the exit code is picked here, which keeps a shape its kind
// cannot describe apart from values out of range.
bool fillShapes(const Inspection& in, CordFrame* root, const std::vector<CordFrame*>& records,
                IroiShapeList* list, RoadOutcome* out) {
    list->count = static_cast<int32_t>(in.shapes.size());
    for (size_t k = 0; k < in.shapes.size(); ++k) {
        int frame = in.shapes[k].frame;
        IroiShape* shape = iroiShapeAt(list, static_cast<int32_t>(k));
        // Records carry only what their kind uses: clear the rest.
        std::memset(shape, 0, sizeof *shape);
        CarryResult r = carryShape(in, k, frame < 0 ? root : records[static_cast<size_t>(frame)], shape, &out->problem);
        if (r != CARRY_OK) {
            out->exitCode = r == CARRY_NOT_EXACT ? EXIT_NOT_EXACT : EXIT_BAD_INPUT;
            return false;
        }
    }
    return true;
}

// How many masks a store keeps, and how many bytes of them besides the newest.
constexpr size_t MAX_KEPT_MASKS = 4;
constexpr int64_t MAX_KEPT_MASK_BYTES = int64_t{256} << 20;
// Bytes counted into one 8-bit counter: at most 255, a multiple of the vector width.
constexpr size_t COUNT_BLOCK_BYTES = 240;

int64_t maskBytes(const IroiSize& size) { return maskBytesOf(size.width, size.height); }

// A mask of the inspection's size, the store's own when it already has one.
IroiMask* maskFor(const Inspection& in, RoadStore* store, RoadOutcome* out) {
    std::vector<RoadStore::Entry>& masks = store->masks;
    for (size_t k = 0; k < masks.size(); ++k)
        if (masks[k].size.width == in.width && masks[k].size.height == in.height) {
            // Moves the hit to the back and the later ones down by one, so the front stays the
            // least recently used: with A, B, C, D held, a hit on B gives A, C, D, B.
            std::rotate(masks.begin() + static_cast<std::ptrdiff_t>(k), masks.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                        masks.end());
            return masks.back().mask;
        }
    IroiSize size{in.width, in.height};
    // Counts the masks already held, without the one about to be made. Three of 10000 x 10000 take
    // 100,080,000 bytes each, 300,240,000 together and above the limit of 268,435,456, so the
    // oldest goes and the other two stay.
    int64_t kept = 0;
    for (const RoadStore::Entry& e : masks) kept += maskBytes(e.size);
    // The least recently used go first, until the new one fits beside the rest.
    while (!masks.empty() && (masks.size() >= MAX_KEPT_MASKS || kept > MAX_KEPT_MASK_BYTES)) {
        kept -= maskBytes(masks.front().size);
        iroiRelease(masks.front().mask);
        masks.erase(masks.begin());
    }
    IroiMask* mask = nullptr;
    int32_t code = iroiCreate(&mask, &size);
    if (code != 0) {
        fail(in, out, EXIT_FAILED, "iroiCreate failed with " + std::to_string(code));
        return nullptr;
    }
    masks.push_back({size, mask});
    return mask;
}

void drawMask(const Inspection& in, IroiShapeList* list, RoadStore* store, RoadOutcome* out) {
    IroiMask* mask = maskFor(in, store, out);
    if (mask == nullptr) return;
    IroiResult result;
    std::memset(&result, 0, sizeof result);
    int32_t code = iroiProcess(mask, list, &result);
    if (code != 0) {
        fail(in, out, EXIT_FAILED, "iroiProcess failed with " + std::to_string(code));
        return;
    }
    // The image's rows are contiguous (stride W): the tool reads them where they are.
    out->box = *result.box;
    out->pixels = result.image->pixels;
    out->width = result.image->width;
    out->height = result.image->height;
    out->pixelsSet = countSet(out->pixels, static_cast<size_t>(out->width) * static_cast<size_t>(out->height));
}

// The store's region, of the inspection's size.
IroiRegion* regionFor(const Inspection& in, RoadStore* store, RoadOutcome* out) {
    const IroiSize size{in.width, in.height};
    if (store->region != nullptr && store->regionSize.width == size.width && store->regionSize.height == size.height)
        return store->region;
    // A store holds one region, not one per size, so a change of size releases the old one first.
    // Its pointer is then cleared, so that the destructor does not release it again if the create
    // call fails.
    if (store->region != nullptr) iroiRegionRelease(store->region);
    store->region = nullptr;
    int32_t code = iroiRegionCreate(&store->region, &size);
    if (code != 0) {
        fail(in, out, EXIT_FAILED, "iroiRegionCreate failed with " + std::to_string(code));
        return nullptr;
    }
    store->regionSize = size;
    return store->region;
}

void drawRegion(const Inspection& in, IroiShapeList* list, RoadStore* store, RoadOutcome* out) {
    IroiRegion* region = regionFor(in, store, out);
    if (region == nullptr) return;
    int32_t code = iroiRegionProcess(region, list, &out->box);
    const IroiRun* runs = nullptr;
    int32_t count = 0;
    if (code == 0) code = iroiRegionRuns(region, &runs, &count);
    if (code != 0) {
        fail(in, out, EXIT_FAILED, "iroiRegionProcess failed with " + std::to_string(code));
        return;
    }
    out->region = region;
    out->width = in.width;
    out->height = in.height;
    out->pixelsSet = 0;
    // Both ends belong to the run: first 3 and last 7 make 7 - 3 + 1 = 5 pixels.
    for (int32_t k = 0; k < count; ++k) out->pixelsSet += runs[k].last - runs[k].first + 1;
}

} // namespace

MemoryContext::MemoryContext() : open(kesMemInit(nullptr, KES_MODE_ARENA) != nullptr) {}

MemoryContext::~MemoryContext() { close(); }

// open is dropped before the release, so a second call, such as the destructor's after an explicit
// close, does nothing and returns 0. Call it directly where the result matters, because the
// destructor discards it.
int32_t MemoryContext::close() {
    if (!open) return 0;
    open = false;
    return kesMemRelease();
}

RoadStore::~RoadStore() {
    for (const Entry& e : masks) iroiRelease(e.mask);
    if (region != nullptr) iroiRegionRelease(region);
}

bool RoadStore::giveBackBuffers() {
    bool ok = true;
    if (shapeList != nullptr) ok = kesFree(shapeList) == 0;
    // The kesFree call stands before && ok, so the pool is given back even when the list was
    // refused.
    if (framePool != nullptr) ok = kesFree(framePool) == 0 && ok;
    shapeList = nullptr;
    framePool = nullptr;
    listShapes = poolFrames = 0;
    return ok;
}

// The width is widened first so that the product is computed in 64 bits: 640 x 480 gives 648 * 480
// = 311,040.
int64_t maskBytesOf(int width, int height) { return (int64_t{width} + 8) * height; }

bool RoadStore::holdsMask(int width, int height) const {
    for (const Entry& e : masks)
        if (e.size.width == width && e.size.height == height) return true;
    return false;
}

int64_t RoadStore::heldMaskBytes() const {
    int64_t bytes = 0;
    for (const Entry& e : masks) bytes += maskBytes(e.size);
    return bytes;
}

// An outcome whose pixels lie in one of the released masks must not be read afterwards. When no
// mask has the given size, all of them go.
void RoadStore::releaseMasksExcept(int width, int height) {
    std::vector<Entry> kept;
    for (const Entry& e : masks) {
        if (e.size.width == width && e.size.height == height) kept.push_back(e);
        else iroiRelease(e.mask);
    }
    masks = kept;
}

int64_t countSet(const uint8_t* pixels, size_t bytes) {
    int64_t set = 0;
    size_t k = 0;
    // A byte counter per block cannot overflow, and the plain compare-and-add
    // loop is one the compiler turns into vector code.
    for (; k + COUNT_BLOCK_BYTES <= bytes; k += COUNT_BLOCK_BYTES) {
        uint8_t block = 0;
        for (size_t j = 0; j < COUNT_BLOCK_BYTES; ++j) block = static_cast<uint8_t>(block + (pixels[k + j] != 0));
        set += block;
    }
    // The tail shorter than a block: of 1000 bytes, four blocks take 960 and this loop the last
    // 40.
    for (; k < bytes; ++k) set += pixels[k] != 0;
    return set;
}

// Each step runs only when the one before it succeeded, and the failing step has already filled in
// out. The time is written on failure too. The frame tree is set up anew in the store's pool on
// each road, so no frame pointer may be kept past it.
void runRoad(const Inspection& in, RoadStore* store, RoadOutcome* out) {
    auto start = std::chrono::steady_clock::now();
    *out = RoadOutcome{};
    int32_t count = static_cast<int32_t>(in.frames.size()) + 1; // the root too
    CordFrame* root = nullptr;
    std::vector<CordFrame*> records;
    if (!ensureBuffers(store, count, static_cast<int32_t>(in.shapes.size())))
        fail(in, out, EXIT_FAILED, "kesMalloc or kesFree failed for the frame pool and the shape list");
    else if (cordInit(store->framePool, count, &root) != 0) fail(in, out, EXIT_FAILED, "cordInit failed");
    else if (placeFrames(in, root, &records, out) && fillShapes(in, root, records, store->shapeList, out))
        (store->regionOnly ? drawRegion : drawMask)(in, store->shapeList, store, out);
    out->milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The masks and the region belong to the caller's store, not to the worker's context, so the
// outcome's pixels or region can still be read after the thread has ended, as long as the store
// lives.
RoadOutcome runRoadOnWorker(const Inspection& inspection, RoadStore* store) {
    RoadOutcome outcome;
    std::thread worker([&] {
        MemoryContext context;
        if (!context.open) {
            fail(inspection, &outcome, EXIT_FAILED, "kesMemInit failed");
            return;
        }
        runRoad(inspection, store, &outcome);
        // Done after a failed road as well, and before context.close(), since both buffers were
        // taken inside that context. A cleanup failure is reported only if the road itself
        // succeeded, so the first cause is kept.
        bool givenBack = store->giveBackBuffers();
        if (outcome.exitCode == 0 && !givenBack) fail(inspection, &outcome, EXIT_FAILED, "kesFree refused a buffer");
        int32_t released = context.close();
        if (outcome.exitCode == 0 && released != 0)
            fail(inspection, &outcome, EXIT_FAILED, "kesMemRelease failed with " + std::to_string(released));
    });
    worker.join();
    return outcome;
}

} // namespace mvroi
