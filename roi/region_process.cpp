// SPDX-License-Identifier: Apache-2.0
// Shapes drawn into a region: the region is a sink behind the paint layer
// (roi/paint.h), so that the rasterisers decide the pixels exactly as they
// do for a mask. A shape's runs are gathered as its rasteriser gives them,
// put in order where they came out of it, and folded into the result with
// a union (include) or a difference (exclude) once the shape is done.
#include <string.h>

#include "roi/region.h"
#include "roi/roi.h"

namespace {

struct RegionSink {
    IroiPaintSink sink; // first: the paint layer's pointer is this struct's
    IroiRegion* region;
    IroiRunList* result; // the shapes so far, in one of the work lists
    int32_t rowStart;    // the first run of the last row gathered
    int32_t* rowCounts;  // H counts for putting rows in order, or null: scratch
    bool ordered;        // the shape's rows have come in order
    bool failed;         // memory ran out: the call fails
};

RegionSink* sinkOf(IroiPaintSink* s) { return reinterpret_cast<RegionSink*>(s); }

// Room for one more run of a shape. A shape's runs, gathered before they
// are merged, can outnumber what the size holds (a polygon's strips split
// runs): only int32 limits them.
bool roomForOne(RegionSink* s) {
    IroiRunList* list = &s->region->shape;
    if (iroiRunsReserve(list, static_cast<int64_t>(list->count) + 1, INT32_MAX)) return true;
    s->failed = true;
    return false;
}

// first..last merged into the runs of its row from rowStart on, which are
// in order and apart: the runs it touches or overlaps are replaced by one.
void mergeIntoRow(RegionSink* s, int32_t first, int32_t last) {
    IroiRunList* list = &s->region->shape;
    IroiRun* runs = list->runs;
    int32_t k = s->rowStart;
    while (k < list->count && runs[k].last + 1 < first) ++k;
    int32_t end = k;
    while (end < list->count && runs[end].first <= last + 1) ++end;
    if (end == k) {
        if (!roomForOne(s)) return;
        runs = list->runs;
        memmove(runs + k + 1, runs + k, static_cast<size_t>(list->count - k) * sizeof(IroiRun));
        runs[k] = IroiRun{runs[s->rowStart].row, first, last};
        ++list->count;
        return;
    }
    const int32_t row = runs[k].row;
    const IroiRun merged = {row, first < runs[k].first ? first : runs[k].first,
                            last > runs[end - 1].last ? last : runs[end - 1].last};
    runs[k] = merged;
    memmove(runs + k + 1, runs + end, static_cast<size_t>(list->count - end) * sizeof(IroiRun));
    list->count -= end - k - 1;
}

// One run of a shape's row, in whatever order the rasteriser gives it.
void gather(RegionSink* s, int32_t row, int32_t first, int32_t last) {
    if (first > last || s->failed) return;
    IroiRunList* list = &s->region->shape;
    if (list->count > s->rowStart && list->runs[list->count - 1].row == row) {
        IroiRun* tail = &list->runs[list->count - 1];
        if (first >= tail->first) {
            // The usual case: the run lies right of the row's runs so far.
            if (first > tail->last + 1) {
                if (!roomForOne(s)) return;
                list->runs[list->count++] = IroiRun{row, first, last};
            } else if (last > tail->last) {
                tail->last = last;
            }
            return;
        }
        mergeIntoRow(s, first, last);
        return;
    }
    // A new row; one above the last means the rows come in pieces.
    if (list->count > 0 && list->runs[list->count - 1].row > row) s->ordered = false;
    if (!roomForOne(s)) return;
    s->rowStart = list->count;
    list->runs[list->count++] = IroiRun{row, first, last};
}

void sinkRow(IroiPaintSink* sink, int32_t row, const IroiSpan* runs, int32_t count) {
    RegionSink* s = sinkOf(sink);
    for (int32_t k = 0; k < count; ++k) gather(s, row, runs[k].first, runs[k].last);
}

void sinkPixel(IroiPaintSink* sink, int32_t row, int32_t col) { gather(sinkOf(sink), row, col, col); }

// The runs sorted by row alone, keeping their order within a row (a
// counting sort, linear in the runs and the rows): a row given again comes
// right of what it had (a polygon's strips, left to right). False when the
// counts found no room.
bool sortByRow(RegionSink* s, IroiRunList* list, IroiRunList* spare) {
    const int32_t n = list->count;
    int32_t top = list->runs[0].row, bottom = top;
    for (int32_t k = 1; k < n; ++k) {
        top = list->runs[k].row < top ? list->runs[k].row : top;
        bottom = list->runs[k].row > bottom ? list->runs[k].row : bottom;
    }
    const size_t rows = static_cast<size_t>(bottom - top) + 1;
    IroiRegionScratch* scratch = s->rowCounts != nullptr ? nullptr : iroiScratchBorrow(s->region);
    int32_t* at = s->rowCounts != nullptr ? s->rowCounts + top
                  : scratch == nullptr    ? nullptr
                                          : static_cast<int32_t*>(iroiScratchBytes(scratch, rows * sizeof(int32_t)));
    if (at != nullptr) {
        memset(at, 0, rows * sizeof(int32_t));
        for (int32_t k = 0; k < n; ++k) ++at[list->runs[k].row - top];
        int32_t sum = 0;
        for (size_t i = 0; i < rows; ++i) {
            const int32_t c = at[i];
            at[i] = sum;
            sum += c;
        }
        for (int32_t k = 0; k < n; ++k) spare->runs[at[list->runs[k].row - top]++] = list->runs[k];
    }
    if (scratch != nullptr) iroiScratchReturn(s->region, scratch);
    if (at == nullptr) return false;
    iroiRunsSwap(list, spare);
    list->count = n;
    return true;
}

// A shape whose rows came in pieces: put in order by row, then runs that
// touch joined.
bool orderShape(RegionSink* s) {
    IroiRunList* list = &s->region->shape;
    IroiRunList* spare = s->result == &s->region->work[0] ? &s->region->work[1] : &s->region->work[0];
    if (!iroiRunsReserve(spare, list->count, INT32_MAX)) return false;
    if (!sortByRow(s, list, spare)) return false;
    const int32_t n = list->count;
    IroiRun* runs = list->runs;
    int32_t made = 0;
    for (int32_t k = 0; k < n; ++k) {
        if (made > 0 && runs[made - 1].row == runs[k].row && runs[k].first <= runs[made - 1].last + 1) {
            if (runs[k].last > runs[made - 1].last) runs[made - 1].last = runs[k].last;
        } else {
            runs[made++] = runs[k];
        }
    }
    list->count = made;
    return true;
}

// The shape's runs folded into the result: added (fill 255) or taken away.
void sinkShapeDone(IroiPaintSink* sink, uint8_t fill) {
    RegionSink* s = sinkOf(sink);
    IroiRegion* r = s->region;
    IroiRunList* shape = &r->shape;
    if (!s->failed && !s->ordered && !orderShape(s)) s->failed = true;
    if (!s->failed && shape->count > 0) {
        const bool include = fill != 0;
        if (include && s->result->count == 0) {
            // The first pixels: the shape's runs are the result.
            iroiRunsSwap(s->result, shape);
        } else if (s->result->count > 0) {
            IroiRunList* next = s->result == &r->work[0] ? &r->work[1] : &r->work[0];
            if (iroiCombineRuns(s->result->runs, s->result->count, shape->runs, shape->count,
                                include ? IROI_UNION : IROI_DIFFERENCE, next, r->maxRuns))
                s->result = next;
            else
                s->failed = true;
        }
    }
    shape->count = 0;
    s->rowStart = 0;
    s->ordered = true;
}

RegionSink sinkFor(IroiRegion* region) {
    RegionSink s;
    s.sink = IroiPaintSink{sinkRow, sinkPixel, sinkShapeDone};
    s.region = region;
    s.result = &region->work[0];
    s.result->count = 0;
    s.rowStart = 0;
    s.rowCounts = nullptr;
    s.ordered = true;
    s.failed = false;
    region->shape.count = 0;
    return s;
}

// What the rasterisers read of a mask: its size, and its box to fold into.
IroiMask standInMask(const IroiRegion* region) {
    IroiMask mask;
    memset(&mask, 0, sizeof mask);
    mask.width = region->width;
    mask.height = region->height;
    return mask;
}

// The result of a sink's drawing becomes the region's runs.
int32_t finish(IroiRegion* region, RegionSink* s) {
    if (s->failed) return ERR_REGION_NO_MEMORY;
    iroiRunsSwap(&region->held, s->result);
    return 0;
}

} // namespace

int32_t iroiRegionProcess(IroiRegion* region, IroiShapeList* list, IroiBox* box) {
    if (region == nullptr || list == nullptr || box == nullptr) return ERR_NULL_ARGUMENT;
    IroiMask mask = standInMask(region);
    RegionSink s = sinkFor(region);
    iroiProcessToSink(&mask, list, &s.sink);
    const int32_t code = finish(region, &s);
    if (code == 0) *box = mask.box;
    return code;
}

int32_t iroiRegionPolygon(IroiRegion* region, const IroiPoint* vertices, int32_t count) {
    if (region == nullptr || vertices == nullptr) return ERR_NULL_ARGUMENT;
    if (count < 3) return ERR_REGION_BAD_POLYGON;
    for (int32_t k = 0; k < count; ++k)
        if (vertices[k].x != vertices[k].x || vertices[k].y != vertices[k].y) return ERR_REGION_BAD_POLYGON;
    IroiMask mask = standInMask(region);
    RegionSink s = sinkFor(region);
    if (count <= IROI_MAX_POLYGON_VERTICES) {
        // A polygon record: exactly the polygon kind's drawing.
        alignas(8) unsigned char bytes[IROI_SHAPE_LIST_BYTES(1)];
        IroiShapeList* list = reinterpret_cast<IroiShapeList*>(bytes);
        list->count = 1;
        IroiShape* shape = iroiShapeAt(list, 0);
        shape->kind = IROI_SHAPE_POLYGON;
        shape->mode = IROI_INCLUDE;
        shape->params.polygon.vertexCount = count;
        memcpy(shape->params.polygon.vertices, vertices, static_cast<size_t>(count) * sizeof(IroiPoint));
        iroiProcessToSink(&mask, list, &s.sink);
        return finish(region, &s);
    }
    // More vertices than a record holds: the same machinery with the
    // vertices, the edges and the counts that put the strips' rows in
    // order in the region's scratch.
    IroiRegionScratch* scratch = iroiScratchBorrow(region);
    const size_t vertexBytes = (static_cast<size_t>(count) + 2) * sizeof(IroiPoint);
    const size_t edgeAt = (vertexBytes + 15) / 16 * 16;
    const size_t countsAt = edgeAt + iroiPolygonEdgeBytes(count);
    const size_t bytes = countsAt + static_cast<size_t>(region->height) * sizeof(int32_t);
    unsigned char* space = scratch == nullptr ? nullptr : static_cast<unsigned char*>(iroiScratchBytes(scratch, bytes));
    int32_t code = ERR_REGION_NO_MEMORY;
    if (space != nullptr) {
        IroiPoint* v = reinterpret_cast<IroiPoint*>(space);
        memcpy(v, vertices, static_cast<size_t>(count) * sizeof(IroiPoint));
        IroiShape shape;
        shape.kind = IROI_SHAPE_POLYGON;
        shape.mode = IROI_INCLUDE;
        IroiPaint paint = iroiPaintOf(&mask, &shape, false, nullptr);
        paint.sink = &s.sink;
        s.rowCounts = reinterpret_cast<int32_t*>(space + countsAt);
        iroiDrawPolygonStrips(&paint, v, count, space + edgeAt);
        code = finish(region, &s);
    }
    iroiScratchReturn(region, scratch);
    return code;
}
