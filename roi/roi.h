// SPDX-License-Identifier: Apache-2.0
// Internal operations of the ROI family: the five rasterisers that the
// processing loop calls, and the float-to-int truncation, widening and
// clipping every window is built from. A rasteriser writes only through
// the paint layer (roi/paint.h), and calls nothing back in mask.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "mvsupport.h"
#include "roi/paint.h"

// Bounds of int32 as float32: -2^31 is exact, 2^31 is the first value above.
constexpr float INT32_LOWEST_F = -2147483648.0f;
constexpr float INT32_LIMIT_F = 2147483648.0f;

// Truncation toward zero; NaN and values outside int32 give -2147483648.
// The explicit range test keeps the conversion defined for every input.
inline int32_t iroiTruncate(float v) {
    if (v >= INT32_LOWEST_F && v < INT32_LIMIT_F) return static_cast<int32_t>(v);
    return INT32_MIN;
}

// Widening of a running window by one more value: lo and hi move to the
// value's truncation when it lies below or above them, compared in float32
// against the bound converted back (a NaN moves nothing).
inline void iroiWidenBounds(float v, int32_t* lo, int32_t* hi) {
    if (v < static_cast<float>(*lo)) *lo = iroiTruncate(v);
    if (v > static_cast<float>(*hi)) *hi = iroiTruncate(v);
}

// Clipping of a window to the mask: each bound is clipped on one side only.
inline void iroiClipWindow(const IroiMask* mask, IroiWindow* w) {
    if (w->c0 < 0) w->c0 = 0;
    if (w->r0 < 0) w->r0 = 0;
    if (w->c1 > mask->width - 1) w->c1 = mask->width - 1;
    if (w->r1 > mask->height - 1) w->r1 = mask->height - 1;
}

// The rasterisers. With clearImage the shape is the first drawn by the
// processing and also clears the whole image (rows it writes in the same
// pass); otherwise it writes only the pixels that pass its test. The
// rectangle returns the code of its matrix inversion (0 or
// ERR_SINGULAR_MATRIX), which the processing ignores. work, when given,
// counts what the shape does besides writing runs (roi/paint.h).
int32_t iroiDrawRect(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);
void iroiDrawCircle(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);
void iroiDrawEllipse(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);
void iroiDrawPolygon(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);
void iroiDrawSector(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work = nullptr);

// A shape set up once (window, trigonometry, row constants) whose rows can
// then be painted in pieces: rows(shape, from, to) paints the rows of
// `drawn` that lie in from..to, each exactly as drawing the whole shape
// would, since a row's runs depend on that row alone. The processing draws
// a list of these band by band: iroiPaintBeginRows and rows per band, in
// list order, and iroiPaintFold of `window` once at the end. The state
// is plain bytes that each kind reads as its own struct.
constexpr int32_t IROI_ROWS_STATE_BYTES = 512;
struct IroiShapeRows {
    IroiPaint paint;
    IroiWindow window; // folded into the box
    IroiWindow drawn;  // the rows painted: window, or IROI_NO_PIXELS
    void (*rows)(const IroiShapeRows* shape, int32_t from, int32_t to);
    alignas(16) unsigned char state[IROI_ROWS_STATE_BYTES];
};

// Kind-specific state in a shape's bytes.
template <typename T> inline T* iroiRowsState(IroiShapeRows* s) {
    static_assert(sizeof(T) <= IROI_ROWS_STATE_BYTES && alignof(T) <= 16, "state fits the shape's bytes");
    return reinterpret_cast<T*>(s->state);
}
template <typename T> inline const T* iroiRowsState(const IroiShapeRows* s) {
    return reinterpret_cast<const T*>(s->state);
}

// The set-up of the kinds drawn band by band; each draw function above is
// its set-up, iroiPaintBegin, its rows over the window and the fold.
int32_t iroiSetupRect(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out);
void iroiSetupCircle(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out);
void iroiSetupEllipse(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out);
void iroiSetupSector(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out);

// A polygon's edges outgrow the shape's bytes: its set-up also takes this
// space, where they stay, with the walk down its rows, until its last row
// is painted. Pieces of rows painted top to bottom go on with the walk; a
// piece above the last one painted starts it over. A processing holds one
// such space per group of bands, so a group takes one polygon.
constexpr int32_t IROI_POLYGON_SPACE_BYTES = 11264;
struct IroiPolygonSpace {
    alignas(16) unsigned char bytes[IROI_POLYGON_SPACE_BYTES];
};
void iroiSetupPolygon(IroiMask* mask, IroiShape* shape, bool clearImage, IroiWork* work, IroiShapeRows* out,
                      IroiPolygonSpace* space);
// Whether a wide polygon window's crossings take eight lanes on processors
// that have them (true), or always four; the differential test clears it
// now and then so that the four-lane code is checked on such processors
// too. Set it only while no processing runs.
extern bool iroiPolygonWideLanes;
// The same for the rectangle's rows: eight at a time in AVX2 vectors (true), or one
// row at a time in SSE lanes.
extern bool iroiRectWideLanes;

// A set-up shape drawn whole: begin, its rows, fold.
inline void iroiDrawRows(const IroiShapeRows* s) {
    if (iroiPaintBegin(&s->paint, &s->drawn)) s->rows(s, s->drawn.r0, s->drawn.r1);
    iroiPaintFold(&s->paint, &s->window);
}

// An image larger than this no longer stays in the core's own caches while
// one shape after another writes it, and every later shape reads its rows
// back from farther out: a list is then drawn band by band, all of its
// shapes writing one band of rows while it stays in cache, then the next.
constexpr int64_t IROI_BANDED_IMAGE_BYTES = int64_t{1} << 21;
// The rows of a band: about this many bytes, at least one row. Bands
// start at row 0 and follow each other; the last may be shorter.
constexpr int64_t IROI_BAND_BYTES = int64_t{1} << 17;
// Shapes drawn band by band together; a longer run of them is drawn in
// groups of this many, one group after the other.
constexpr int32_t IROI_BAND_GROUP = 8;

inline int32_t iroiBandRows(int32_t width) {
    const int64_t fit = IROI_BAND_BYTES / width;
    return fit > 0 ? static_cast<int32_t>(fit) : 1;
}

// The rows of a window that lie in from..to, as a window (empty when none).
inline IroiWindow iroiRowsWithin(const IroiWindow* w, int32_t from, int32_t to) {
    return IroiWindow{w->c0, w->r0 > from ? w->r0 : from, w->c1, w->r1 < to ? w->r1 : to};
}

// The processing of a list into a sink instead of the image (roi/paint.h):
// the box reset and the records read, closed and drawn as iroiProcess does,
// each shape whole, in list order. The mask lends only its size and box:
// its image may be null.
void iroiProcessToSink(IroiMask* mask, IroiShapeList* list, IroiPaintSink* sink);

// A polygon of any number n >= 1 of vertices, for a sink: v holds them and
// room for the two closing copies, which it receives, and edges (16-byte
// aligned) iroiPolygonEdgeBytes(n) bytes. The pixels are the polygon
// record's: its window is cut into bands of rows and strips of columns as
// narrow as the record's narrow windows, each drawn as one of those (a
// crossing left of a strip counts at its first column), so rows come once
// per strip.
size_t iroiPolygonEdgeBytes(int32_t n);
void iroiDrawPolygonStrips(const IroiPaint* paint, IroiPoint* v, int32_t n, void* edges);

// Sector angle normalisation, exposed for its tests: the smaller angle
// brought into 0..360 exactly as repeated float32 subtraction or addition
// of 360 would bring it (see sector.cpp).
float iroiSectorReduceAngle(float lo);
