// SPDX-License-Identifier: Apache-2.0
// ROI fuzz target: any mask size up to 512 x 512 and any shape list (any
// kind, mode and count, any float bits) must give result 0, leave the 8 * H
// caller-visible spare bytes behind the image untouched, write nothing into
// the list but a polygon's two closing copies, keep the box inside the
// image, put every set pixel inside the box, and draw the same mask again
// from the same list, the very mask the per-pixel definition of the shapes
// gives, and the very pixels and box a region drawn from the list holds.
// Bad sizes and null pointers get their error codes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "mvsupport.h"
#include "roi/oracle/oracle.h"

namespace {

constexpr int MAX_SIDE = 512;
constexpr int SMALL_SIDE = 64;
constexpr int MAX_SHAPES = 8;
constexpr int POLYGON_SLOTS_OFFSET = 12;  // kind, mode, vertexCount
constexpr int POLYGON_RESERVED_OFFSET = IROI_SHAPE_BYTES - 4;

uint8_t canaryByte(size_t k) { return static_cast<uint8_t>(0x5A ^ (k * 31u)); }

// Mostly small masks, where inputs run fast; now and then up to the limit.
int32_t pickSide(FuzzInput& in) {
    uint8_t r = in.u8();
    return 1 + static_cast<int32_t>(r < 192 ? in.below(SMALL_SIDE) : in.below(MAX_SIDE));
}

int32_t pickKind(FuzzInput& in) {
    uint8_t r = in.u8();
    return r < 240 ? r % 5 : in.i32();
}

int32_t pickMode(FuzzInput& in) {
    uint8_t r = in.u8();
    return r < 240 ? (r & 1) : in.i32();
}

int32_t pickVertexCount(FuzzInput& in) {
    static const int32_t outside[] = {-1, -156, INT32_MIN, 157, 158, 159, 1000, INT32_MAX};
    static const int32_t edges[] = {0, 1, 2, 3, IROI_MAX_POLYGON_VERTICES - 1, IROI_MAX_POLYGON_VERTICES};
    uint8_t r = in.u8();
    if (r < 160) return r % 12;
    if (r < 200) return in.below(IROI_MAX_POLYGON_VERTICES + 1);
    if (r < 232) return edges[r % (sizeof edges / sizeof edges[0])];
    return outside[r % (sizeof outside / sizeof outside[0])];
}

void fillShape(FuzzInput& in, IroiShape* s, float span) {
    std::memset(s, 0xA5, sizeof *s);
    s->kind = pickKind(in);
    s->mode = pickMode(in);
    if (s->kind == IROI_SHAPE_POLYGON) {
        IroiPolygonParams& p = s->params.polygon;
        p.vertexCount = pickVertexCount(in);
        int filled = p.vertexCount < 0 ? 2 : (p.vertexCount > IROI_POLYGON_SLOTS ? IROI_POLYGON_SLOTS
                                                                                  : p.vertexCount);
        if (filled < 2) filled = 2;  // slots 0 and 1 are read for every count
        for (int k = 0; k < filled; ++k) {
            p.vertices[k].x = in.anyFloat(span);
            p.vertices[k].y = in.anyFloat(span);
        }
        return;
    }
    // Rectangle, circle, ellipse and sector keep at most six floats after the
    // header; any other kind gets the same, which it must ignore.
    float* f = reinterpret_cast<float*>(s->params.raw);
    for (int k = 0; k < 6; ++k) f[k] = in.anyFloat(span);
}

void checkBadCalls(const IroiSize& good) {
    IroiMask* const untouched = reinterpret_cast<IroiMask*>(const_cast<IroiSize*>(&good));
    IroiMask* m = untouched;
    FUZZ_CHECK(iroiCreate(nullptr, &good) == ERR_NULL_ARGUMENT, "iroiCreate(null, size)");
    FUZZ_CHECK(iroiCreate(&m, nullptr) == ERR_NULL_ARGUMENT && m == untouched,
               "iroiCreate(mask, null) must fail and leave the handle as it was");
    FUZZ_CHECK(iroiRelease(nullptr) == ERR_NULL_ARGUMENT, "iroiRelease(null)");
}

// Sizes that iroiCreate must refuse: a side below 1, or (W + 8) * H beyond int32.
bool badSize(FuzzInput& in, IroiSize* size) {
    static const int32_t sides[] = {0, -1, -512, INT32_MIN, 1, 2, 65536, 1 << 20, INT32_MAX};
    if (in.u8() < 248) return false;
    size->width = sides[in.u8() % (sizeof sides / sizeof sides[0])];
    size->height = sides[in.u8() % (sizeof sides / sizeof sides[0])];
    int64_t bytes = (static_cast<int64_t>(size->width) + 8) * size->height;
    if (size->width >= 1 && size->height >= 1 && bytes <= INT32_MAX) {
        size->width = 0;  // a valid size this large is not what this path tests
    }
    return true;
}

struct Drawn {
    std::vector<uint8_t> pixels;
    IroiBox box;
};

Drawn processChecked(IroiMask* mask, IroiShapeList* list, int32_t width, int32_t height) {
    const size_t imageBytes = static_cast<size_t>(width) * height;
    const size_t spareBytes = static_cast<size_t>(8) * height;
    uint8_t* pixels = mask->image.pixels;
    FUZZ_CHECK(mask->spare == pixels + imageBytes, "spare must point just behind the image");
    for (size_t k = 0; k < spareBytes; ++k) mask->spare[k] = canaryByte(k);

    IroiResult result;
    std::memset(&result, 0xCC, sizeof result);
    int32_t rc = iroiProcess(mask, list, &result);
    FUZZ_CHECK(rc == 0, "iroiProcess returned %d", rc);

    for (size_t k = 0; k < spareBytes; ++k) {
        FUZZ_CHECK(mask->spare[k] == canaryByte(k), "spare byte %zu of %zu was written", k, spareBytes);
    }
    FUZZ_CHECK(mask->height == height && mask->width == width, "mask size changed");
    FUZZ_CHECK(mask->image.pixels == pixels, "pixel buffer moved");
    FUZZ_CHECK(result.filled == 1 && result.box == &mask->box && result.image == &mask->image,
               "result record not filled");
    const IroiImage& img = mask->image;
    FUZZ_CHECK(img.width == width && img.height == height && img.region.minCol == 0 &&
                   img.region.minRow == 0 && img.region.maxCol == width - 1 &&
                   img.region.maxRow == height - 1,
               "image description wrong");

    const IroiBox b = mask->box;
    FUZZ_CHECK(b.minCol >= 0 && b.minCol <= width - 1 && b.maxCol >= 0 && b.maxCol <= width - 1 &&
                   b.minRow >= 0 && b.minRow <= height - 1 && b.maxRow >= 0 &&
                   b.maxRow <= height - 1,
               "box (%d, %d, %d, %d) outside the %d x %d image", b.minCol, b.minRow, b.maxCol,
               b.maxRow, width, height);
    for (int32_t i = 0; i < height; ++i) {
        for (int32_t j = 0; j < width; ++j) {
            uint8_t v = pixels[static_cast<size_t>(i) * width + j];
            FUZZ_CHECK(v == 0 || v == 255, "pixel (%d, %d) = %d", i, j, v);
            FUZZ_CHECK(v == 0 || (i >= b.minRow && i <= b.maxRow && j >= b.minCol && j <= b.maxCol),
                       "set pixel (%d, %d) outside box (%d, %d, %d, %d)", i, j, b.minCol, b.minRow,
                       b.maxCol, b.maxRow);
        }
    }
    return Drawn{std::vector<uint8_t>(pixels, pixels + imageBytes), b};
}

// What the drawing may have written into the list: only a polygon's
// closing copies (slots n and n + 1 take slots 0 and 1) or, for a vertex
// count outside 0..156, the vertex slots of that one record.
void checkListWrites(const uint8_t* before, const uint8_t* after, int32_t count) {
    FUZZ_CHECK(std::memcmp(before, after, 4) == 0, "list count changed");
    for (int32_t k = 0; k < count; ++k) {
        const uint8_t* b = before + 4 + static_cast<size_t>(IROI_SHAPE_BYTES) * k;
        const uint8_t* a = after + 4 + static_cast<size_t>(IROI_SHAPE_BYTES) * k;
        int32_t kind, n;
        std::memcpy(&kind, b, 4);
        std::memcpy(&n, b + 8, 4);
        if (kind != IROI_SHAPE_POLYGON) {
            FUZZ_CHECK(std::memcmp(a, b, IROI_SHAPE_BYTES) == 0, "record %d (kind %d) was written", k,
                       kind);
            continue;
        }
        FUZZ_CHECK(std::memcmp(a, b, POLYGON_SLOTS_OFFSET) == 0, "polygon %d header written", k);
        FUZZ_CHECK(std::memcmp(a + POLYGON_RESERVED_OFFSET, b + POLYGON_RESERVED_OFFSET, 4) == 0,
                   "polygon %d reserved bytes written", k);
        if (n < 0 || n > IROI_MAX_POLYGON_VERTICES) continue;
        const size_t slotN = POLYGON_SLOTS_OFFSET + 8 * static_cast<size_t>(n);
        std::vector<uint8_t> expect(b, b + IROI_SHAPE_BYTES);
        std::memcpy(&expect[slotN], &expect[POLYGON_SLOTS_OFFSET], 8);
        std::memcpy(&expect[slotN + 8], &expect[POLYGON_SLOTS_OFFSET + 8], 8);
        FUZZ_CHECK(std::memcmp(a, expect.data(), IROI_SHAPE_BYTES) == 0,
                   "polygon %d with %d vertices: record differs from its closing copies", k, n);
    }
}

// The library's rasterisers against the per-pixel definition of each shape:
// the same list (as it was before drawing) must give the same pixels, box
// and polygon closing copies.
void compareWithOracle(const IroiSize& sz, const std::vector<uint8_t>& listBefore, const Drawn& drawn,
                       const uint8_t* listAfter) {
    std::vector<uint8_t> copy(listBefore);
    IroiMask* mask = nullptr;
    FUZZ_CHECK(iroiCreate(&mask, &sz) == 0, "oracle mask");
    IroiResult result;
    FUZZ_CHECK(oracleProcess(mask, reinterpret_cast<IroiShapeList*>(copy.data()), &result) == 0, "oracle");
    const size_t imageBytes = static_cast<size_t>(sz.width) * sz.height;
    const uint8_t* want = mask->image.pixels;
    for (size_t k = 0; k < imageBytes; ++k) {
        FUZZ_CHECK(drawn.pixels[k] == want[k], "pixel (%zu, %zu) is %d, the per-pixel definition gives %d",
                   k / sz.width, k % sz.width, drawn.pixels[k], want[k]);
    }
    const IroiBox& b = mask->box;
    FUZZ_CHECK(std::memcmp(&b, &drawn.box, sizeof b) == 0,
               "box (%d, %d, %d, %d), the per-pixel definition gives (%d, %d, %d, %d)", drawn.box.minCol,
               drawn.box.minRow, drawn.box.maxCol, drawn.box.maxRow, b.minCol, b.minRow, b.maxCol, b.maxRow);
    FUZZ_CHECK(std::memcmp(copy.data(), listAfter, copy.size()) == 0,
               "the list after drawing differs from the per-pixel definition's");
    iroiRelease(mask);
}

// The same list (as it was before drawing) drawn into a region: painted,
// it is the mask, with the same box, and its COCO counts read back into
// the same runs.
void compareWithRegion(const IroiSize& sz, const std::vector<uint8_t>& listBefore, const Drawn& drawn) {
    std::vector<uint8_t> copy(listBefore);
    IroiRegion* region = nullptr;
    FUZZ_CHECK(iroiRegionCreate(&region, &sz) == 0, "iroiRegionCreate");
    IroiBox box;
    FUZZ_CHECK(iroiRegionProcess(region, reinterpret_cast<IroiShapeList*>(copy.data()), &box) == 0,
               "iroiRegionProcess");
    FUZZ_CHECK(std::memcmp(&box, &drawn.box, sizeof box) == 0, "the region's box differs from the mask's");
    const size_t imageBytes = static_cast<size_t>(sz.width) * sz.height;
    std::vector<uint8_t> painted(imageBytes, 0);
    FUZZ_CHECK(iroiRegionPaint(region, painted.data(), sz.width, 255) == 0, "iroiRegionPaint");
    FUZZ_CHECK(painted == drawn.pixels, "the region painted differs from the mask");
    int32_t count = 0;
    FUZZ_CHECK(iroiRegionCoco(region, nullptr, 0, &count) == ERR_REGION_CAPACITY && count >= 1, "COCO length");
    std::vector<uint32_t> counts(static_cast<size_t>(count));
    FUZZ_CHECK(iroiRegionCoco(region, counts.data(), count, &count) == 0, "iroiRegionCoco");
    IroiRegion* back = nullptr;
    FUZZ_CHECK(iroiRegionCreate(&back, &sz) == 0, "iroiRegionCreate");
    FUZZ_CHECK(iroiRegionFromCoco(back, counts.data(), count) == 0, "iroiRegionFromCoco");
    std::vector<uint8_t> again(imageBytes, 0);
    iroiRegionPaint(back, again.data(), sz.width, 255);
    FUZZ_CHECK(again == drawn.pixels, "the COCO counts read back differ from the mask");
    iroiRegionRelease(back);
    iroiRegionRelease(region);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    IroiSize sz{pickSide(in), pickSide(in)};
    checkBadCalls(sz);

    IroiSize bad;
    if (badSize(in, &bad)) {
        IroiMask* m = reinterpret_cast<IroiMask*>(&m);
        int32_t rc = iroiCreate(&m, &bad);
        FUZZ_CHECK(rc == ERR_BAD_MASK_SIZE && m == nullptr, "iroiCreate(%d x %d) gave %d", bad.width,
                   bad.height, rc);
    }

    int32_t count = static_cast<int32_t>(in.below(MAX_SHAPES + 1));
    bool negativeCount = in.u8() >= 250;
    int32_t stored = count;
    if (negativeCount) {
        stored = in.u8() & 1 ? -1 : INT32_MIN;
        count = 0;
    }
    const float span = static_cast<float>(sz.width > sz.height ? sz.width : sz.height) * 1.5f;
    const size_t listBytes = IROI_SHAPE_LIST_BYTES(count);
    // Records need 4-byte alignment only; the list is exactly as long as its count.
    uint8_t* raw = static_cast<uint8_t*>(std::malloc(listBytes));
    IroiShapeList* list = reinterpret_cast<IroiShapeList*>(raw);
    list->count = stored;
    for (int32_t k = 0; k < count; ++k) {
        fillShape(in, reinterpret_cast<IroiShape*>(raw + 4 + static_cast<size_t>(IROI_SHAPE_BYTES) * k),
                  span);
    }
    std::vector<uint8_t> before(raw, raw + listBytes);

    IroiMask* mask = nullptr;
    int32_t rc = iroiCreate(&mask, &sz);
    FUZZ_CHECK(rc == 0 && mask != nullptr, "iroiCreate(%d x %d) gave %d", sz.width, sz.height, rc);
    IroiResult result;
    FUZZ_CHECK(iroiProcess(nullptr, list, &result) == ERR_NULL_ARGUMENT, "iroiProcess(null mask)");
    FUZZ_CHECK(iroiProcess(mask, nullptr, &result) == ERR_NULL_ARGUMENT, "iroiProcess(null list)");
    FUZZ_CHECK(iroiProcess(mask, list, nullptr) == ERR_NULL_ARGUMENT, "iroiProcess(null result)");
    FUZZ_CHECK(std::memcmp(before.data(), raw, listBytes) == 0, "a refused call wrote the list");

    Drawn first = processChecked(mask, list, sz.width, sz.height);
    checkListWrites(before.data(), raw, count);
    std::vector<uint8_t> afterFirst(raw, raw + listBytes);
    compareWithOracle(sz, before, first, raw);
    compareWithRegion(sz, before, first);

    Drawn second = processChecked(mask, list, sz.width, sz.height);
    FUZZ_CHECK(first.pixels == second.pixels, "the same list drew a different mask");
    FUZZ_CHECK(std::memcmp(&first.box, &second.box, sizeof first.box) == 0,
               "the same list gave a different box");
    FUZZ_CHECK(std::memcmp(afterFirst.data(), raw, listBytes) == 0,
               "the second drawing changed the list again");

    FUZZ_CHECK(iroiRelease(mask) == 0, "iroiRelease");
    std::free(raw);
    return 0;
}
