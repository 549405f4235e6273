// SPDX-License-Identifier: Apache-2.0
// The mask object and the processing loop over the shape list, which hands
// each record to the rasteriser of its kind.
#include <stdlib.h>
#include <string.h>

#include "roi/roi.h"

// The buffer size and every pixel offset are formed in int32.
constexpr int64_t MAX_BUFFER_BYTES = 2147483647;
// Bytes per row kept after the image, never touched by the family.
constexpr int64_t SPARE_BYTES_PER_ROW = 8;

// The box a processing starts from: minima at the last column and row,
// maxima at 0, so the first window replaces whichever it passes.
static void resetBox(IroiMask* mask) {
    mask->box.minCol = mask->width - 1;
    mask->box.minRow = mask->height - 1;
    mask->box.maxCol = 0;
    mask->box.maxRow = 0;
}

static size_t imageBytes(const IroiMask* mask) {
    return static_cast<size_t>(mask->width) * static_cast<size_t>(mask->height);
}

static bool maskSizeValid(const IroiSize* size) {
    if (size->width < 1 || size->height < 1) return false;
    const int64_t bytes =
        (static_cast<int64_t>(size->width) + SPARE_BYTES_PER_ROW) * size->height;
    return bytes <= MAX_BUFFER_BYTES;
}

int32_t iroiCreate(IroiMask** mask, const IroiSize* size) {
    // A null argument changes nothing, the caller's handle included.
    if (mask == nullptr || size == nullptr) return ERR_NULL_ARGUMENT;
    // Every other failure leaves the handle null, not stale.
    *mask = nullptr;
    if (!maskSizeValid(size)) return ERR_BAD_MASK_SIZE;

    IroiMask* m = static_cast<IroiMask*>(malloc(sizeof(IroiMask)));
    if (m == nullptr) return ERR_MASK_NO_MEMORY;
    const size_t bufferBytes =
        (static_cast<size_t>(size->width) + SPARE_BYTES_PER_ROW) * size->height;
    uint8_t* pixels = static_cast<uint8_t*>(malloc(bufferBytes));
    if (pixels == nullptr) {
        free(m);
        return ERR_MASK_NO_MEMORY;
    }
    m->image.pixels = pixels;
    m->height = size->height;
    m->width = size->width;
    resetBox(m);
    memset(pixels, 0, imageBytes(m));
    m->spare = pixels + imageBytes(m);
    *mask = m;
    return 0;
}

static bool knownKind(int32_t kind) {
    return kind == IROI_SHAPE_RECT || kind == IROI_SHAPE_CIRCLE || kind == IROI_SHAPE_ELLIPSE ||
           kind == IROI_SHAPE_POLYGON || kind == IROI_SHAPE_SECTOR;
}

static void setupShape(IroiMask* mask, IroiShape* shape, bool clearImage, IroiShapeRows* out,
                       IroiPolygonSpace* space) {
    switch (shape->kind) {
        case IROI_SHAPE_RECT: iroiSetupRect(mask, shape, clearImage, nullptr, out); break;
        case IROI_SHAPE_CIRCLE: iroiSetupCircle(mask, shape, clearImage, nullptr, out); break;
        case IROI_SHAPE_ELLIPSE: iroiSetupEllipse(mask, shape, clearImage, nullptr, out); break;
        case IROI_SHAPE_POLYGON: iroiSetupPolygon(mask, shape, clearImage, nullptr, out, space); break;
        default: iroiSetupSector(mask, shape, clearImage, nullptr, out); break;
    }
}

// One shape drawn whole: its set-up, then its rows and fold. Unknown kinds
// are skipped.
static void drawShape(IroiMask* mask, IroiShape* shape, bool clearImage) {
    if (!knownKind(shape->kind)) return;
    IroiShapeRows rows;
    IroiPolygonSpace space;
    setupShape(mask, shape, clearImage, &rows, &space);
    iroiDrawRows(&rows);
}

// The shapes in list order, band by band over the whole image (the one
// that clears clears every band), then each window folded once.
static void drawInBands(const IroiMask* mask, const IroiShapeRows* shapes, int32_t count) {
    const int32_t rows = iroiBandRows(mask->width);
    const int32_t last = mask->height - 1;
    // top + rows cannot overflow: a band holds at most IROI_BAND_BYTES and
    // the image at most INT32_MAX bytes.
    for (int32_t top = 0; top <= last; top += rows) {
        const int32_t bottom = last - top < rows ? last : top + (rows - 1);
        for (int32_t k = 0; k < count; ++k) {
            const IroiShapeRows* s = &shapes[k];
            if (iroiPaintBeginRows(&s->paint, &s->drawn, top, bottom)) s->rows(s, top, bottom);
        }
    }
    for (int32_t k = 0; k < count; ++k) iroiPaintFold(&shapes[k].paint, &shapes[k].window);
}

// From record *next on: up to IROI_BAND_GROUP shapes drawn in bands, set up in
// list order; unknown kinds are skipped, a second polygon ends the group (it
// has the group's one polygon space).
static void drawGroup(IroiMask* mask, IroiShapeList* list, int32_t first, int32_t* next) {
    IroiShapeRows group[IROI_BAND_GROUP];
    IroiPolygonSpace space;
    bool spaceTaken = false;
    int32_t count = 0, k = *next;
    for (; k < list->count && count < IROI_BAND_GROUP; ++k) {
        IroiShape* shape = iroiShapeAt(list, k);
        if (!knownKind(shape->kind)) continue;
        if (shape->kind == IROI_SHAPE_POLYGON) {
            if (spaceTaken) break;
            spaceTaken = true;
        }
        setupShape(mask, shape, k == first, &group[count++], &space);
    }
    *next = k;
    if (count == 1) iroiDrawRows(&group[0]);
    else drawInBands(mask, group, count);
}

int32_t iroiProcess(IroiMask* mask, IroiShapeList* list, IroiResult* result) {
    if (mask == nullptr || list == nullptr || result == nullptr) return ERR_NULL_ARGUMENT;
    resetBox(mask);
    int32_t first = 0;
    while (first < list->count && !knownKind(iroiShapeAt(list, first)->kind)) ++first;
    // The first drawn shape clears the image in the same pass as its own
    // rows; without one the image is cleared here. Only the W * H image is
    // cleared, the spare bytes after it stay as they are.
    if (first >= list->count) memset(mask->image.pixels, 0, imageBytes(mask));
    const bool banded = static_cast<int64_t>(imageBytes(mask)) > IROI_BANDED_IMAGE_BYTES;
    for (int32_t k = first; k < list->count;) {
        IroiShape* shape = iroiShapeAt(list, k);
        if (banded && knownKind(shape->kind)) {
            drawGroup(mask, list, first, &k);
        } else {
            drawShape(mask, shape, k == first);
            ++k;
        }
    }

    result->filled = 1;
    result->box = &mask->box;
    result->image = &mask->image;
    mask->image.height = mask->height;
    mask->image.width = mask->width;
    mask->image.region.minCol = 0;
    mask->image.region.minRow = 0;
    mask->image.region.maxCol = mask->width - 1;
    mask->image.region.maxRow = mask->height - 1;
    return 0;
}

int32_t iroiProcessInto(IroiMask* mask, IroiShapeList* list, IroiResult* result, uint8_t* pixels, int32_t stride) {
    if (mask == nullptr || list == nullptr || result == nullptr || pixels == nullptr) return ERR_NULL_ARGUMENT;
    if (stride < mask->width) return ERR_REGION_BAD_STRIDE;
    const size_t width = static_cast<size_t>(mask->width);
    if (static_cast<size_t>(stride) == width) {
        // Rows W bytes apart are the image's own layout: the caller's
        // buffer is drawn in place of the image, which keeps its pixels,
        // so that no image is written twice and no second one is kept in
        // cache.
        uint8_t* const own = mask->image.pixels;
        mask->image.pixels = pixels;
        const int32_t code = iroiProcess(mask, list, result);
        mask->image.pixels = own;
        return code;
    }
    // Rendering and copying in one call lets a caller that gives up a lock
    // around library calls (Python's) give it up once for both.
    const int32_t code = iroiProcess(mask, list, result);
    if (code != 0) return code;
    for (int32_t i = 0; i < mask->height; ++i)
        memcpy(pixels + static_cast<size_t>(i) * stride, mask->image.pixels + static_cast<size_t>(i) * width, width);
    return 0;
}

void iroiProcessToSink(IroiMask* mask, IroiShapeList* list, IroiPaintSink* sink) {
    resetBox(mask);
    for (int32_t k = 0; k < list->count; ++k) {
        IroiShape* shape = iroiShapeAt(list, k);
        if (!knownKind(shape->kind)) continue;
        IroiShapeRows rows;
        IroiPolygonSpace space;
        setupShape(mask, shape, false, &rows, &space);
        rows.paint.sink = sink;
        iroiDrawRows(&rows);
    }
}

int32_t iroiRelease(IroiMask* mask) {
    if (mask == nullptr) return ERR_NULL_ARGUMENT;
    free(mask->image.pixels);
    free(mask);
    return 0;
}
