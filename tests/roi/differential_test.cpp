// SPDX-License-Identifier: Apache-2.0
// The library's rasterisers against the per-pixel reference: random shape
// lists (tests/roi/oracle/generator.h) drawn by iroiProcess and by the
// reference processing must give the same pixels, box, result record and
// shape records. MV_ROI_DIFF_SHAPES sets how many shapes are drawn and
// MV_ROI_DIFF_SEED the seed; every list has its own seed, printed with a
// mismatch, so that one failing list can be replayed on its own
// (MV_ROI_DIFF_LIST). MV_ROI_DIFF_POLYGONS=1 draws lists of polygons only.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "roi/oracle/generator.h"
#include "roi/oracle/oracle.h"
#include "roi/roi.h"
#include "roi/roi_test_util.h"

using namespace roitest;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t DEFAULT_SHAPES = 12000; // the sanitizers slow the reference down
#else
constexpr int64_t DEFAULT_SHAPES = 50000;
#endif
constexpr uint64_t DEFAULT_SEED = 0x0d1ff5eedull;
// What the image holds before a processing: any pixel the library fails
// to write shows as neither 0 nor 255.
constexpr uint8_t STALE = 0xa5;
constexpr uint8_t SPARE_GUARD = 0x5c;
constexpr int32_t MAX_ROWS_SHOWN = 6;
constexpr int32_t COLUMNS_SHOWN = 100;

uint64_t listSeed(uint64_t seed, uint64_t list) {
    SplitMix mix(seed ^ (list * 0x9e3779b97f4a7c15ull));
    return mix.next();
}

std::string floatText(float v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (%a)", static_cast<double>(v), static_cast<double>(v));
    return text;
}

std::string shapeText(const IroiShape& s) {
    std::string out = "kind " + std::to_string(s.kind) + " mode " + std::to_string(s.mode);
    auto field = [&out](const char* name, float v) { out += std::string("\n  ") + name + " " + floatText(v); };
    switch (s.kind) {
        case IROI_SHAPE_RECT: {
            const IroiRectParams& p = s.params.rect;
            field("centerCol", p.centerCol), field("centerRow", p.centerRow);
            field("rectWidth", p.rectWidth), field("rectHeight", p.rectHeight);
            field("rotation", p.rotation), field("skewAngle", p.skewAngle);
            break;
        }
        case IROI_SHAPE_CIRCLE: {
            const IroiCircleParams& p = s.params.circle;
            field("centerCol", p.centerCol), field("centerRow", p.centerRow), field("radius", p.radius);
            break;
        }
        case IROI_SHAPE_ELLIPSE: {
            const IroiEllipseParams& p = s.params.ellipse;
            field("centerCol", p.centerCol), field("centerRow", p.centerRow);
            field("radiusX", p.radiusX), field("radiusY", p.radiusY), field("rotation", p.rotation);
            break;
        }
        case IROI_SHAPE_SECTOR: {
            const IroiSectorParams& p = s.params.sector;
            field("centerCol", p.centerCol), field("centerRow", p.centerRow);
            field("innerRadius", p.innerRadius), field("outerRadius", p.outerRadius);
            field("angle1", p.angle1), field("angle2", p.angle2);
            break;
        }
        case IROI_SHAPE_POLYGON: {
            const IroiPolygonParams& p = s.params.polygon;
            out += "\n  vertexCount " + std::to_string(p.vertexCount);
            const int32_t n = p.vertexCount < 0 ? 0 : p.vertexCount > 156 ? 156 : p.vertexCount;
            for (int32_t k = 0; k < n + 2; ++k)
                out += "\n  v" + std::to_string(k) + " " + floatText(p.vertices[k].x) + ", " +
                       floatText(p.vertices[k].y);
            break;
        }
        default: break;
    }
    return out;
}

char pixelChar(uint8_t v) { return v == 255 ? '#' : v == 0 ? '.' : '?'; }

// The first rows where the images differ, as text around the differences.
std::string differingRows(const IroiMask* want, const IroiMask* got) {
    std::string out;
    int32_t shown = 0;
    for (int32_t i = 0; i < want->height && shown < MAX_ROWS_SHOWN; ++i) {
        const uint8_t* a = want->image.pixels + static_cast<size_t>(i) * want->width;
        const uint8_t* b = got->image.pixels + static_cast<size_t>(i) * want->width;
        if (std::memcmp(a, b, static_cast<size_t>(want->width)) == 0) continue;
        int32_t first = 0;
        while (a[first] == b[first]) ++first;
        int32_t from = first - COLUMNS_SHOWN / 4;
        if (from < 0) from = 0;
        int32_t to = from + COLUMNS_SHOWN;
        if (to > want->width) to = want->width;
        std::string ref, lib;
        for (int32_t j = from; j < to; ++j) ref += pixelChar(a[j]), lib += pixelChar(b[j]);
        out += "\n row " + std::to_string(i) + ", columns " + std::to_string(from) + ".." +
               std::to_string(to - 1) + " (first difference at " + std::to_string(first) + ")" +
               "\n   reference " + ref + "\n   library   " + lib;
        ++shown;
    }
    return out;
}

struct Tally {
    int64_t lists = 0, shapes = 0, pixels = 0, mismatches = 0;
    int64_t lit = 0; // pixels the reference set to 255
};

// What the library's image holds before the processing: nothing is
// assumed about it, so every pixel the processing leaves alone must come
// out as the reference has it.
enum Prior {
    PRIOR_STALE,     // every byte STALE
    PRIOR_ZERO,      // every byte 0, as a cleared image
    PRIOR_SCRIBBLED, // 0 with a few bytes written by the caller
};

// Sets the image to a prior state; scribbles go to random bytes, to the
// first and last byte of random rows and next to 4 KiB boundaries.
void setPrior(IroiMask* m, Prior prior, uint64_t seed) {
    const size_t pixels = static_cast<size_t>(m->width) * m->height;
    std::memset(m->image.pixels, prior == PRIOR_STALE ? STALE : 0, pixels);
    if (prior != PRIOR_SCRIBBLED) return;
    SplitMix rng(seed);
    const int32_t scribbles = 1 + static_cast<int32_t>(rng.next() % 6);
    for (int32_t k = 0; k < scribbles; ++k) {
        const uint64_t r = rng.next();
        size_t at = r % pixels;
        if (r % 3 == 1) at = (r / 3 % m->height) * m->width + (r % 2 == 0 ? 0 : m->width - 1);
        if (r % 3 == 2) at = (at / 4096 * 4096 + (r % 2 == 0 ? 0 : 4095)) % pixels;
        m->image.pixels[at] = static_cast<uint8_t>(1 + r % 255);
    }
}

// Draws one list both ways; an empty string when everything agrees.
std::string compareList(roigen::MaskSize size, const ShapeList& list, Tally* tally, Prior prior = PRIOR_STALE,
                        uint64_t priorSeed = 0) {
    ShapeList ours = list, theirs = list;

    Mask lib(size.width, size.height), ref(size.width, size.height);
    if (lib.get() == nullptr || ref.get() == nullptr) return "mask not created";
    const size_t pixels = static_cast<size_t>(size.width) * size.height;
    setPrior(lib.get(), prior, priorSeed);
    std::memset(lib->spare, SPARE_GUARD, static_cast<size_t>(8) * size.height);

    IroiResult got, want;
    std::memset(&got, 0, sizeof got);
    std::memset(&want, 0, sizeof want);
    const int32_t gotCode = iroiProcess(lib.get(), ours.get(), &got);
    const int32_t wantCode = oracleProcess(ref.get(), theirs.get(), &want);

    ++tally->lists;
    for (int32_t k = 0; k < ours.count(); ++k)
        if (ours.at(k).kind >= IROI_SHAPE_RECT && ours.at(k).kind <= IROI_SHAPE_SECTOR) ++tally->shapes;
    tally->pixels += static_cast<int64_t>(pixels);

    for (size_t k = 0; k < pixels; ++k) tally->lit += ref->image.pixels[k] == 255;

    std::string faults;
    if (gotCode != wantCode) faults += "\n result code " + std::to_string(gotCode);
    if (got.filled != 1 || got.box != &lib->box || got.image != &lib->image)
        faults += "\n result record";
    if (std::memcmp(&lib->box, &ref->box, sizeof lib->box) != 0)
        faults += "\n box " + boxText(lib->box) + ", reference " + boxText(ref->box);
    if (lib->image.width != ref->image.width || lib->image.height != ref->image.height ||
        std::memcmp(&lib->image.region, &ref->image.region, sizeof lib->image.region) != 0)
        faults += "\n image description";
    if (std::memcmp(lib->image.pixels, ref->image.pixels, pixels) != 0)
        faults += "\n pixels:" + differingRows(ref.get(), lib.get());
    for (size_t k = 0; k < static_cast<size_t>(8) * size.height; ++k)
        if (lib->spare[k] != SPARE_GUARD) {
            faults += "\n spare byte " + std::to_string(k) + " written";
            break;
        }
    if (ours.bytes() != theirs.bytes() || std::memcmp(ours.get(), theirs.get(), ours.bytes()) != 0)
        faults += "\n shape records differ after the processing";
    if (faults.empty()) return faults;

    std::string out = "mask " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                      ", " + std::to_string(ours.count()) + " records";
    for (int32_t k = 0; k < theirs.count(); ++k)
        out += "\n record " + std::to_string(k) + ": " + shapeText(theirs.at(k));
    return out + faults;
}

// The polygon's crossings on four lanes and the rectangle's rows one at a
// time (false), or on eight lanes and eight rows at a time where the
// processor has AVX2, for the life of the object.
struct PolygonLanes {
    explicit PolygonLanes(bool wide) { iroiPolygonWideLanes = iroiRectWideLanes = wide; }
    ~PolygonLanes() { iroiPolygonWideLanes = iroiRectWideLanes = true; }
};

TEST(IroiDifferential, RandomShapeListsMatchTheReference) {
    const uint64_t seed = envNumber("MV_ROI_DIFF_SEED", DEFAULT_SEED);
    const int64_t target = static_cast<int64_t>(envNumber("MV_ROI_DIFF_SHAPES", DEFAULT_SHAPES));
    const char* only = std::getenv("MV_ROI_DIFF_LIST");
    const bool replay = only != nullptr && *only != '\0';
    const uint64_t firstList = replay ? std::strtoull(only, nullptr, 0) : 0;
    const bool polygons = envNumber("MV_ROI_DIFF_POLYGONS", 0) != 0;
    Tally tally;
    constexpr int32_t MAX_REPORTED = 5;
    for (uint64_t list = firstList; replay ? list == firstList : tally.shapes < target; ++list) {
        SplitMix rng(listSeed(seed, list));
        const PolygonLanes lanes(list % 2 == 0); // both ways, each list always the same one
        const roigen::MaskSize size = roigen::randomMaskSize(rng);
        ShapeList shapes;
        if (polygons) roigen::randomPolygonList(rng, roigen::areaOf(size), &shapes);
        else roigen::randomShapeList(rng, roigen::areaOf(size), &shapes);
        // The image before it: stale, cleared, or cleared and written into.
        SplitMix priorRng(listSeed(seed, list) ^ 0x5c71b1edull);
        const Prior prior = static_cast<Prior>(priorRng.next() % 3);
        const std::string fault = compareList(size, shapes, &tally, prior, priorRng.next());
        if (fault.empty()) continue;
        if (++tally.mismatches <= MAX_REPORTED)
            ADD_FAILURE() << "seed " << seed << " list " << list << " (image before it: " << prior << "): " << fault;
    }
    std::printf("differential: seed %" PRIu64 " lists %" PRId64 " shapes %" PRId64 " pixels %" PRId64
                " mismatches %" PRId64 "\n",
                seed, tally.lists, tally.shapes, tally.pixels, tally.mismatches);
    EXPECT_EQ(0, tally.mismatches);
}

// Rows and columns the random lists seldom reach. Columns from 2^24 on
// convert to float32 with rounding (2^24 + 1 compares as 2^24), rows too.
constexpr int32_t EXACT = 16777216;
constexpr float EXACT_F = 16777216.0f;

struct Case {
    const char* name;
    roigen::MaskSize size;
    IroiShape shape;
};

IroiShape quad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
    return polygonShape({{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}});
}

// A star of n vertices alternating between two radii: concave, with a
// crossing pair per arm on most rows.
IroiShape star(int32_t n, float cx, float cy, float r0, float r1) {
    IroiShape s = polygonShape({});
    s.params.polygon.vertexCount = n;
    for (int32_t k = 0; k < n; ++k) {
        const double t = 2 * 3.141592653589793 * k / n;
        const double r = (k % 2 == 0) ? r1 : r0;
        s.params.polygon.vertices[k] = {static_cast<float>(cx + r * std::cos(t)),
                                        static_cast<float>(cy + r * std::sin(t))};
    }
    return s;
}

TEST(IroiDifferential, RowsAndColumnsThatRoundToFloat) {
    const roigen::MaskSize wide = {EXACT + 4096, 2}, tall = {1, EXACT + 64};
    const Case cases[] = {
        {"quad across 2^24", wide, quad(EXACT_F - 5.5f, -1, EXACT_F + 10, -1, EXACT_F + 6, 3, EXACT_F - 3, 3)},
        {"quad edges on even columns", wide, quad(EXACT_F + 2, -1, EXACT_F + 6, -1, EXACT_F + 6, 2, EXACT_F + 2, 2)},
        {"quad beyond 2^24 + 2048", wide,
         quad(EXACT_F + 2050, -0.5f, EXACT_F + 4100, 0, EXACT_F + 2052, 1, EXACT_F + 2060, 1.5f)},
        {"rect across 2^24", wide, rectShape(EXACT_F + 3, 0.5f, 21, 3)},
        {"rect on odd columns", wide, rectShape(EXACT_F + 11, 1, 10, 2, 0, 0, IROI_INCLUDE)},
        {"rotated rect beyond 2^24", wide, rectShape(EXACT_F + 400, 1, 300, 2, 0.2f)},
        {"rect reaching the last column", wide, rectShape(EXACT_F + 4096, 1, 64, 9, 45)},
        {"polygon rows about 2^24", tall, quad(-1, EXACT_F - 7, 2, EXACT_F - 7, 2, EXACT_F + 9, -1, EXACT_F + 9)},
        {"polygon with rows ending on 2^24 + 1", tall, quad(-3, EXACT_F - 1, 3, EXACT_F + 1, 3, EXACT_F + 5, -3, EXACT_F + 3)},
        {"rect rows about 2^24", tall, rectShape(0, EXACT_F + 1, 1, 6)},
        {"skewed rect rows about 2^24", tall, rectShape(0.5f, EXACT_F + 20, 2, 30, 0, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tally tally;
        EXPECT_EQ("", compareList(c.size, ShapeList{c.shape}, &tally));
        EXPECT_LT(0, tally.lit); // the case draws something
    }
}

// Shapes covering most of a frame, as the benchmarks draw them, and
// vertices on rows with edges along them.
TEST(IroiDifferential, FullFrameShapesAndRowsThroughVertices) {
    const roigen::MaskSize frame = {640, 480};
    const Case cases[] = {
        {"156-vertex star", frame, star(156, 320, 240, 150, 235)},
        {"156-vertex star on rows", frame, star(156, 320.5f, 240, 170, 300)},
        {"rotated rect", frame, rectShape(320, 240, 600, 420, 10, 5)},
        {"rect skewed nearly flat", frame, rectShape(320, 240, 30, 420, 0, 89.9f)},
        {"staircase", frame,
         polygonShape({{10, 10}, {100, 10}, {100, 20}, {200, 20}, {200, 10}, {300, 10}, {300, 40},
                       {200, 40}, {200, 30}, {100, 30}, {100, 40}, {10, 40}})},
        {"bow tie", frame, quad(10, 10, 300, 300, 300, 10, 10, 300)},
        {"spikes touching rows", frame,
         polygonShape({{10, 50}, {20, 10}, {30, 50}, {40, 10}, {50, 50}, {60, 10}, {60, 60}, {10, 60}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tally tally;
        EXPECT_EQ("", compareList(c.size, ShapeList{c.shape}, &tally));
        EXPECT_LT(0, tally.lit);
        ShapeList twice{c.shape, c.shape};
        twice.at(1).mode = IROI_EXCLUDE;
        EXPECT_EQ("", compareList(c.size, twice, &tally));
    }
}

// Teeth of n vertices between columns left..right, alternating between
// rows top and bottom, now and then in a shuffled order.
IroiShape teeth(int32_t n, float left, float right, float top, float bottom, bool shuffled = false) {
    IroiShape s = polygonShape({});
    s.params.polygon.vertexCount = n;
    IroiPoint* v = s.params.polygon.vertices;
    for (int32_t k = 0; k < n; ++k)
        v[k] = {left + (right - left) * static_cast<float>(k) / static_cast<float>(n - 1), (k % 2 == 0) ? top : bottom};
    if (shuffled) {
        SplitMix rng(77);
        roigen::shufflePoints(rng, v, n);
    }
    return s;
}

// Every vertex given twice in a row: edges of length zero between them.
IroiShape doubled(IroiShape s) {
    IroiPolygonParams& p = s.params.polygon;
    for (int32_t k = p.vertexCount - 1; k >= 0; --k) p.vertices[2 * k] = p.vertices[2 * k + 1] = p.vertices[k];
    p.vertexCount *= 2;
    return s;
}

// A polygon on eight lanes and on four, alone (it clears the image and
// must draw something) and cutting a hole into a shape covering the mask
// (it only writes its runs).
void compareEachWay(const Case& c) {
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + ", " + (wide ? "eight" : "four") + " lanes");
        const PolygonLanes lanes(wide);
        Tally tally;
        EXPECT_EQ("", compareList(c.size, ShapeList{c.shape}, &tally));
        EXPECT_LT(0, tally.lit);
        const float wholeWidth = static_cast<float>(c.size.width), wholeHeight = static_cast<float>(c.size.height);
        ShapeList over{rectShape(wholeWidth / 2, wholeHeight / 2, wholeWidth + 10, wholeHeight + 10), c.shape};
        over.at(1).mode = IROI_EXCLUDE;
        EXPECT_EQ("", compareList(c.size, over, &tally));
    }
}

// Polygons on both sides of a width where the drawing changes: windows
// one column narrower and one wider than the widest drawn in narrow bands
// of parity bits (256 columns), and than the widest drawn in wide bands
// (2048 columns, whose rows the paint layer writes run by run; wider ones
// keep their edges in x order), over several bands and across the
// 64-column words.
void drawBothSidesOf(const roigen::MaskSize& mask, float l, float width) {
    // Rows as fractions and offsets of the mask's height h (140 for the
    // narrower set, whose values they give exactly).
    const float h = static_cast<float>(mask.height), a = (h - 14) / 2;
    for (const float span : {width - 1, width}) {
        const float r = l + span; // columns l..r: span + 1 of them
        const Case cases[] = {
            {"star", mask, star(156, l + span / 2, h / 2, h / 7, span / 2)},
            {"shuffled teeth", mask, teeth(156, l, r, 3.25f, h - 9.25f, true)},
            {"staircase of vertical edges", mask,
             polygonShape({{l, 1}, {l + 64, 1}, {l + 64, a}, {l + 128, a}, {l + 128, a + 1}, {r, a + 1}, {r, h - 11},
                           {l + 63, h - 11}, {l + 63, a + 2}, {l, a + 2}})},
            {"teeth", mask, teeth(156, l, r, 0.5f, h - 8.5f)},
            {"teeth on whole rows, many edges starting on one", mask, teeth(156, l, r, 2, h - 11)},
            {"teeth far beyond the rows", mask, teeth(78, l, r, -1e6f, 1e6f)},
            {"teeth with every vertex twice", mask, doubled(teeth(78, l, r, 1, h - 19.5f))},
            {"star through pixel centres", mask, star(120, std::round(l + span / 2), h / 2, h * 3 / 14, span / 2)},
            {"bow tie across the words", mask, quad(l, 0, r, h - 1, r, 0, l, h - 1)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int32_t>(span) + 1) + " columns");
            compareEachWay(c);
        }
    }
}

TEST(IroiDifferential, PolygonsBothSidesOfTheWidestParityWindow) {
    drawBothSidesOf({300, 140}, 20, 256);
}

TEST(IroiDifferential, PolygonsBothSidesOfTheWidestBandedWindow) {
    drawBothSidesOf({2200, 60}, 37, 2048);
}

// On a window of a few columns an edge's rows away from its ends are split
// where its crossings pass the window's first and last columns, and only
// the rows near its ends and its crossings inside are taken row by row:
// long edges that enter or leave the window far from their ends, edges
// through the columns' very values, nearly flat edges reaching far out,
// vertices on whole rows and a hair off them, edges of a pixel's height.
TEST(IroiDifferential, PolygonsOnNarrowMasksSplitAtTheColumns) {
    const roigen::MaskSize sizes[] = {{1, 3000}, {2, 2000}, {4, 1500}, {6, 1200}, {8, 1000}, {9, 900}};
    SplitMix rng(0x7a11ull);
    Tally tally;
    for (int32_t n = 0; n < 500; ++n) {
        const roigen::MaskSize size = sizes[rng.below(6)];
        const float wide = static_cast<float>(size.width), high = static_cast<float>(size.height);
        IroiShape shape = polygonShape({});
        const int32_t count = 3 + static_cast<int32_t>(rng.below(40));
        for (int32_t k = 0; k < count; ++k) {
            float x = rng.uniform(-4, wide + 4), y = rng.uniform(-20, high + 20);
            if (rng.below(4) == 0) x = std::round(x);
            if (rng.below(4) == 0) y = std::round(y);
            if (rng.below(5) == 0) y = std::nextafter(std::round(y), rng.below(2) * INFINITY);
            if (rng.below(10) == 0) x = rng.below(2) == 0 ? -1e30f : 1e30f;
            if (rng.below(10) == 0) y = shape.params.polygon.vertices[k > 0 ? k - 1 : 0].y + rng.uniform(-1, 1);
            shape.params.polygon.vertices[k] = IroiPoint{x, y};
        }
        shape.params.polygon.vertexCount = count;
        const std::string fault = compareList(size, ShapeList{shape}, &tally);
        EXPECT_EQ("", fault);
        if (!fault.empty()) return;
    }
    EXPECT_LT(0, tally.lit);
}

// Polygons of up to sixteen edges find their rows' crossings a group of
// rows at a time and write a row crossed twice or not at all as one run,
// the others from their columns in order: convex and concave ones,
// vertices and horizontal edges on whole rows, rows that only touch a
// vertex, windows clipped by the mask or crossing the long bands of rows,
// vertices given twice, a NaN vertex that leaves rows crossed once, sixteen
// edges and seventeen, windows up to past 2048 columns, an image drawn in
// bands of rows, rows about 2^24.
TEST(IroiDifferential, PolygonsOfFewEdgesRunByRun) {
    const roigen::MaskSize frame = {640, 480}, tall = {300, 1100}, wide = {2600, 90}, deep = {10, EXACT + 40};
    // Images this large are drawn in bands of some sixty rows, and of two.
    const roigen::MaskSize banded = {2100, 1100}, thinBands = {60000, 48};
    const Case cases[] = {
        {"the mixed list's quad", frame, quad(64, 48, 192, 24, 160, 192, 32, 144)},
        {"triangle", frame, polygonShape({{300.5f, 10.25f}, {620.75f, 400.5f}, {12.125f, 300}})},
        {"square on whole rows and columns", frame, quad(100, 100, 300, 100, 300, 300, 100, 300)},
        {"square on half rows", frame, quad(100.5f, 100.5f, 300.5f, 100.5f, 300.5f, 300.5f, 100.5f, 300.5f)},
        {"diamond touching rows at its tips", frame, quad(320, 10, 600, 240, 320, 470, 40, 240)},
        {"L of horizontal edges on rows", frame,
         polygonShape({{100, 100}, {300, 100}, {300, 200}, {200, 200}, {200, 400}, {100, 400}})},
        {"notch touching a row at its lowest vertex", frame,
         polygonShape({{20, 20}, {300, 200}, {600, 20}, {600, 400}, {20, 400}})},
        {"bow tie", frame, quad(10, 10, 600, 470, 600, 10, 10, 470)},
        {"clipped on every side", frame, quad(-200, 240, 320, -300, 900, 240, 320, 800)},
        {"crossings left of the mask", frame, polygonShape({{-50, 10}, {100, 200}, {-80, 470}})},
        {"NaN vertex", frame, polygonShape({{100, 100}, {NAN, 150}, {400, 300}, {120, 420}})},
        {"vertex twice", frame, polygonShape({{100, 100}, {400, 120}, {400, 120}, {380, 400}, {90, 380}})},
        {"teeth of sixteen", frame, teeth(16, 20, 620, 10.5f, 470)},
        {"hexagon across the bands", tall, star(6, 150, 550, 540, 540)},
        {"star of sixteen", tall, star(16, 150, 550, 60, 560)},
        {"star of seventeen", tall, star(17, 150, 550, 60, 560)},
        {"quad past 2048 columns", wide, quad(5, 3, 2590, 10, 2500, 88, 20, 80)},
        {"star of sixteen drawn in bands of rows", banded, star(16, 1050, 550, 100, 540)},
        {"star of sixteen drawn in bands of two rows", thinBands, star(16, 30000, 24, 9, 29000)},
    };
    for (const Case& c : cases) compareEachWay(c);
    // Rows that round to float32, on a mask too large to draw four times.
    const IroiShape deepQuad = quad(-3, EXACT_F - 9, 12, EXACT_F - 1, 9, EXACT_F + 30, 1.5f, EXACT_F + 20);
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(std::string("quad on rows about 2^24, ") + (wide ? "eight" : "four") + " lanes");
        const PolygonLanes lanes(wide);
        Tally tally;
        EXPECT_EQ("", compareList(deep, ShapeList{deepQuad}, &tally));
        EXPECT_LT(0, tally.lit);
    }
}

// Random polygons of three to seventeen vertices, most on whole or half
// rows and columns, with horizontal edges, vertices outside the mask, far
// away or NaN.
TEST(IroiDifferential, RandomPolygonsOfFewEdges) {
    SplitMix rng(0xfe3d9e5ull);
    for (int32_t n = 0; n < 300; ++n) {
        const roigen::MaskSize size = {9 + rng.below(400), 1 + rng.below(300)};
        const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
        IroiShape shape = polygonShape({}, static_cast<int32_t>(rng.below(2)));
        const int32_t count = 3 + rng.below(15);
        IroiPoint* v = shape.params.polygon.vertices;
        for (int32_t k = 0; k < count; ++k) {
            float x = rng.uniform(-w / 4, w * 5 / 4), y = rng.uniform(-h / 4, h * 5 / 4);
            const int32_t grid = rng.below(4);
            if (grid == 0) x = std::round(x), y = std::round(y);
            if (grid == 1) x = std::round(x) + 0.5f, y = std::round(y) + 0.5f;
            if (k > 0 && rng.below(5) == 0) y = v[k - 1].y;
            if (rng.below(8) == 0) y = std::nextafter(std::round(y), rng.below(2) * INFINITY);
            if (rng.below(40) == 0) x = rng.below(2) == 0 ? -1e30f : 1e30f;
            if (rng.below(60) == 0) (rng.below(2) == 0 ? x : y) = NAN;
            v[k] = IroiPoint{x, y};
        }
        shape.params.polygon.vertexCount = count;
        SCOPED_TRACE("polygon " + std::to_string(n));
        for (const bool wide : {true, false}) {
            const PolygonLanes lanes(wide);
            Tally tally;
            EXPECT_EQ("", compareList(size, ShapeList{shape}, &tally));
            // Under a shape of the other mode covering the mask.
            ShapeList over{rectShape(w / 2, h / 2, w + 10, h + 10), shape};
            over.at(0).mode = 1 - shape.mode;
            EXPECT_EQ("", compareList(size, over, &tally));
            if (HasFailure()) return;
        }
    }
}

// The round kinds where their runs are easiest to get wrong, each alone
// (it clears the image) and over a frame-wide shape of the other mode (it
// only writes its runs): rims through pixel centres and a float step
// beside them, rows that touch the shape in one pixel, thin and extreme
// radii, sector rays through pixel centres, limits on the axes and in the
// gap that 3.1416 leaves at the left ray, zero-width and overfull ranges.
float rayLimit(float dx, float dy, int32_t steps) {
    float dir = (platformAtan2f(dy, dx) * -180.0f) / 3.1416f;
    if (dir < 0.0f) dir = dir + 360.0f;
    float angle = 360.0f - dir; // the caller's clockwise angle of that direction
    for (int32_t k = 0; k < steps; ++k) angle = std::nextafter(angle, INFINITY);
    for (int32_t k = 0; k > steps; --k) angle = std::nextafter(angle, -INFINITY);
    return angle;
}

TEST(IroiDifferential, RoundShapesOnRimsGrazingRowsAndRays) {
    const roigen::MaskSize frame = {64, 48}, wide = {EXACT + 256, 2};
    const float five = 5.0f, rim = std::sqrt(12.5f);
    const float ray = rayLimit(4, -3, 0), left = rayLimit(-1, 0, 0);
    const Case cases[] = {
        {"circle, whole centre, whole radius", frame, circleShape(20, 15, 5)},
        {"circle, radius a step short", frame, circleShape(20, 15, std::nextafter(five, 0.0f))},
        {"circle, radius a step long", frame, circleShape(20, 15, std::nextafter(five, 10.0f))},
        {"circle, half centre, rim on half offsets", frame, circleShape(20.5f, 15.5f, rim)},
        {"circle, centre a hair off a row", frame, circleShape(20, 15.00001f, 7)},
        {"circle of radius 0 and of 1e-30", frame, circleShape(20, 15, 1e-30f)},
        {"circle over the left border", frame, circleShape(-10, 15, 12.5f)},
        {"circle, columns about 2^24", wide, circleShape(EXACT_F + 3, 0.5f, 40)},
        {"ellipse, whole radii", frame, ellipseShape(20, 15, 12, 5)},
        {"ellipse turned 90", frame, ellipseShape(20, 15, 12, 5, 90)},
        {"ellipse turned a step past 90", frame, ellipseShape(20, 15, 12, 5, std::nextafter(90.0f, 100.0f))},
        {"ellipse turned 30, half centre", frame, ellipseShape(20.5f, 15.5f, 17.5f, 6.5f, 30)},
        {"thin ellipse grazing many rows", frame, ellipseShape(30, 20, 28, 0.3f, 10)},
        {"ellipse thinner than a pixel, turned -30", frame, ellipseShape(30, 20, 25, 0.5f, -30)},
        {"ellipse taller than the frame", frame, ellipseShape(30, 20, 6, 1e4f, 15)},
        {"ellipse, columns about 2^24", wide, ellipseShape(EXACT_F + 5, 1, 60, 1.5f, 1)},
        {"ellipse thinner than 1e-15, turned 30", frame, ellipseShape(30, 20, 25, 1e-18f, 30)},
        {"ellipse thinner than 1e-15 through pixel centres", frame, ellipseShape(30, 20, 25, 1e-17f, 0)},
        {"sector 0..90", frame, sectorShape(20, 15, 3, 12, 0, 90)},
        {"sector 90..180", frame, sectorShape(20, 15, 3, 12, 90, 180)},
        {"sector 180..270, half centre", frame, sectorShape(20.5f, 15.5f, 3, 12, 180, 270)},
        {"sector 270..360", frame, sectorShape(20, 15, 0, 12, 270, 360)},
        {"sector 720..810", frame, sectorShape(20, 15, 3, 12, 720, 810)},
        {"sector -60..60", frame, sectorShape(20, 15, 3, 12, -60, 60)},
        {"sector 100..500 (full ring)", frame, sectorShape(20, 15, 3, 12, 100, 500)},
        {"sector of width 0 at 0", frame, sectorShape(20, 15, 0, 12, 0, 0)},
        {"sector of width 0 along the left ray", frame, sectorShape(20, 15, 0, 12, left, left)},
        {"sector of width 0 through a pixel", frame, sectorShape(20, 15, 0, 12, ray, ray)},
        {"sector from a ray through a pixel", frame, sectorShape(20, 15, 2, 12, ray, ray + 100)},
        {"sector to a step past that ray", frame, sectorShape(20, 15, 2, 12, rayLimit(4, -3, 1), 300)},
        {"sector to a step before that ray", frame, sectorShape(20, 15, 2, 12, 200, rayLimit(4, -3, -1))},
        {"sector just around the left ray", frame, sectorShape(20, 15, 0, 12, 179.9994f, 180.0006f)},
        {"sector ending in the gap", frame, sectorShape(20, 15, 0, 12, 179.9998f, 300)},
        {"sector nearly along its row", frame, sectorShape(20, 15, 0, 40, 0.001f, 90)},
        {"sector a hair off the row", frame, sectorShape(20, 15.00001f, 0, 30, -0.001f, 0.001f)},
        {"sector across 359..1", frame, sectorShape(20.5f, 15, 1, 20, 359, 361)},
        {"sector, whole rims", frame, sectorShape(20, 15, 5, 5, 10, 200)},
        {"sector, columns about 2^24", wide, sectorShape(EXACT_F + 2, 1, 0, 80, 30, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tally tally;
        EXPECT_EQ("", compareList(c.size, ShapeList{c.shape}, &tally));
        EXPECT_LT(0, tally.lit); // the case draws something
        const float w = static_cast<float>(c.size.width), h = static_cast<float>(c.size.height);
        for (int32_t mode : {IROI_INCLUDE, IROI_EXCLUDE}) {
            ShapeList over{rectShape(w / 2, h / 2, w + 2, h + 2, 0, 0, 1 - mode), c.shape};
            over.at(1).mode = mode;
            EXPECT_EQ("", compareList(c.size, over, &tally));
        }
    }
}

// The ends of a circle's or a ring's runs are guessed from where the rims
// cross each row and only confirmed by the pixels beside them: rims through
// pixel centres (radius the root of a whole number) and a float step to
// either side, where a guess is one column off; holes of one pixel and
// holes as wide as the rim; centres on, halfway between and just off whole
// columns; windows clipped by each side of the mask.
TEST(IroiDifferential, RingRunsOnRimsThroughPixelCentres) {
    const roigen::MaskSize size = {37, 29};
    SplitMix rng(0x417e5ull);
    const float centres[] = {10, 10.5f, 10.000001f, 9.999999f, -3.5f, 35.5f, 18.25f};
    Tally tally;
    for (int32_t n = 0; n < 400; ++n) {
        const float cx = centres[rng.below(7)] + static_cast<float>(rng.below(3)) * 7;
        const float cy = centres[rng.below(7)];
        auto rim = [&rng](int32_t most) {
            const float r = std::sqrt(static_cast<float>(rng.below(most)));
            const int32_t step = static_cast<int32_t>(rng.below(3)) - 1;
            return step == 0 ? r : std::nextafter(r, step * INFINITY);
        };
        const float outer = rim(400), inner = rng.below(4) == 0 ? outer : rim(static_cast<int32_t>(outer * outer) + 2);
        const ShapeList shapes[] = {ShapeList{circleShape(cx, cy, outer)},
                                    ShapeList{sectorShape(cx, cy, inner, outer, 0, 360)},
                                    ShapeList{sectorShape(cx, cy, inner, outer, 30, 250)}};
        for (const ShapeList& list : shapes) {
            const std::string fault = compareList(size, list, &tally);
            EXPECT_EQ("", fault);
            if (!fault.empty()) return;
        }
    }
    EXPECT_LT(0, tally.lit);
}

// A sector's stretches between the zones of its rays are decided once per
// side of the centre and set of rays to their left, then reused on every
// row of that side: ranges whose rays lie on one side or on both, a ray
// along the rows (its zone on both sides), zones that merge near the centre
// and part further out, spans of a hair, of half a turn and a step either
// side of it, and windows clipped so that a zone lies beside the mask.
TEST(IroiDifferential, SectorStretchesDecidedOncePerSide) {
    const roigen::MaskSize size = {53, 41};
    SplitMix rng(0x5ec7ull);
    const float starts[] = {0, 90, 180, 270, 45, 135, 200, 315, -0.001f, 89.999f, 180.0004f, 270.0002f,
                            rayLimit(5, -2, 0), rayLimit(-3, 7, 1), rayLimit(1, 1, -1)};
    const float spans[] = {0, 0.001f, 0.01f, 1, 60, 179.99f, 180, 180.01f, 250, 359.99f};
    const float columns[] = {26, 26.5f, 3.5f, 50, -6, 60, 20.25f}, rows[] = {20, 20.5f, 3, 40, -6, 45, 15.25f};
    Tally tally;
    for (int32_t n = 0; n < 600; ++n) {
        const float a = starts[rng.below(15)], span = spans[rng.below(10)];
        const float b = rng.below(2) == 0 ? a + span : std::nextafter(a + span, rng.below(2) * INFINITY);
        const float cx = columns[rng.below(7)], cy = rows[rng.below(7)];
        const float outer = rng.uniform(2, 70), inner = rng.below(3) == 0 ? 0 : rng.uniform(0, outer);
        const std::string fault = compareList(size, ShapeList{sectorShape(cx, cy, inner, outer, a, b)}, &tally);
        EXPECT_EQ("", fault);
        if (!fault.empty()) return;
    }
    EXPECT_LT(0, tally.lit);
}

// Far from the centre a ray's zone leaves the ring and the rows there are
// decided without it: rays at any angle (near the rows, near the columns,
// at the rims' ends), rims from a few pixels to past the frame, centres on
// and off pixel centres and outside the mask, so that the last rows where
// a zone still cuts the ring lie inside the window.
TEST(IroiDifferential, SectorRowsPastTheRaysZones) {
    const roigen::MaskSize size = {151, 97};
    SplitMix rng(0x2eac4ull);
    const float columns[] = {75, 75.5f, 10.25f, 140, -20, 170}, rows[] = {48, 48.5f, 5, 90, -15, 110};
    Tally tally;
    for (int32_t n = 0; n < 300; ++n) {
        const float a = rng.uniform(-360, 360), span = rng.below(4) == 0 ? rng.uniform(0, 2) : rng.uniform(0, 360);
        const float cx = columns[rng.below(6)], cy = rows[rng.below(6)];
        const float outer = rng.uniform(3, 200), inner = rng.below(3) == 0 ? 0 : rng.uniform(0, outer);
        const std::string fault =
            compareList(size, ShapeList{sectorShape(cx, cy, inner, outer, a, a + span)}, &tally);
        EXPECT_EQ("", fault);
        if (!fault.empty()) return;
    }
    EXPECT_LT(0, tally.lit);
}

// A wide window's rows are cut sixteen at a time, and a stretch of them
// whose rows all take one ray's zone (or none) on one side of the centre
// is cut alike: batches holding the centre's row, the rows where a zone's
// reach ends, both rays or the hole's first and last rows; rays a hair off
// the rows and along the columns; rims of a few pixels and far past the
// mask; centres at every fraction of a row (so that batches start anywhere
// about them) and beside the mask, whose edges clip the window; the sector
// first in its list (its rows clear the image) and after a shape.
TEST(IroiDifferential, SectorRowsCutInBatches) {
    const roigen::MaskSize size = {157, 131};
    SplitMix rng(0xba7c5ull);
    const float starts[] = {30, 0.0005f, -0.0005f, 179.9996f, 180.0004f, 90, 270, 89.999f, 45, 200, rayLimit(7, -2, 0)};
    const float spans[] = {220, 0, 0.001f, 10, 90, 180, 250, 359.9f};
    const float columns[] = {78, 78.5f, 0.5f, 150.25f, -40, 200};
    Tally tally;
    for (int32_t n = 0; n < 500; ++n) {
        const float a = starts[rng.below(11)], span = spans[rng.below(8)];
        const float cx = rng.below(2) == 0 ? columns[rng.below(6)] : rng.uniform(-20, 180);
        const float cy = static_cast<float>(rng.below(131)) + (rng.below(2) == 0 ? 0.0f : rng.uniform(0, 1));
        const int32_t kind = rng.below(8);
        const float outer = kind == 0 ? 1e6f : kind == 1 ? rng.uniform(2, 9) : rng.uniform(9, 120);
        // Some holes with rims through pixel centres, the root of a whole number.
        const int32_t holeSquares = static_cast<int32_t>(std::fmin(outer, 200.0f) * std::fmin(outer, 200.0f)) + 1;
        const float inner = rng.below(4) == 0   ? 0
                            : rng.below(3) == 0 ? std::sqrt(static_cast<float>(rng.below(holeSquares)))
                                                : rng.uniform(0, outer);
        const int32_t mode = rng.below(2) == 0 ? IROI_INCLUDE : IROI_EXCLUDE;
        const IroiShape sector = sectorShape(cx, cy, inner, outer, a, a + span, mode);
        const ShapeList list = rng.below(2) == 0 ? ShapeList{sector}
                                                 : ShapeList{rectShape(78, 65, 120, 100, 10, 5), sector};
        const std::string fault = compareList(size, list, &tally);
        EXPECT_EQ("", fault);
        if (!fault.empty()) return;
    }
    // Windows clipped at the top, so that a batch starts on the centre's
    // row, which is cut by its own rule (directions 0 and about 180.0004
    // only): limits on either side of those, the rows below the centre
    // taking a zone of theirs.
    const float lows[] = {0, -0.0005f, 179.9998f, 180.0002f, 180.0006f}, highs[] = {180, 180.0002f, 180.0006f, 359, 360};
    for (const float cy : {16.0f, 32.0f, 48.0f})
        for (const float low : lows)
            for (const float high : highs)
                for (const float inner : {0.0f, 5.0f}) {
                    const std::string fault =
                        compareList(size, ShapeList{sectorShape(78, cy, inner, 70, low, high)}, &tally);
                    EXPECT_EQ("", fault);
                    if (!fault.empty()) return;
                }
    EXPECT_LT(0, tally.lit);
}

// A window a few columns wide is settled in stretches of rows whose ring
// runs and rays' zones stay the same: rays nearly along the columns, whose
// zones enter and leave the window's columns far from the centre, rays
// across the rows, centres beside the window and on pixel centres, rims
// that end inside the window and beyond it.
TEST(IroiDifferential, SectorOnNarrowMasksSettledInStretches) {
    const roigen::MaskSize sizes[] = {{1, 2500}, {2, 1800}, {3, 1500}, {5, 1200}, {8, 1000}};
    SplitMix rng(0x9a770ull);
    const float starts[] = {90, 270, 89.9f, 90.02f, 269.97f, 270.001f, 0, 180, 20, 300, 135};
    const float spans[] = {0, 0.001f, 0.05f, 1, 90, 179.99f, 180, 250, 359.9f};
    Tally tally;
    for (int32_t n = 0; n < 400; ++n) {
        const roigen::MaskSize size = sizes[rng.below(5)];
        const float a = starts[rng.below(11)], span = spans[rng.below(9)];
        const float wide = static_cast<float>(size.width), high = static_cast<float>(size.height);
        const float columns[] = {wide / 2, 0, 0.5f, -3, wide + 2, wide - 1.25f};
        const float cx = columns[rng.below(6)];
        const float cy = rng.below(3) == 0 ? std::floor(rng.uniform(0, high)) : rng.uniform(-50, high + 50);
        const float outer = rng.uniform(2, high * 1.2f), inner = rng.below(3) == 0 ? 0 : rng.uniform(0, outer);
        const std::string fault = compareList(size, ShapeList{sectorShape(cx, cy, inner, outer, a, a + span)}, &tally);
        EXPECT_EQ("", fault);
        if (!fault.empty()) return;
    }
    EXPECT_LT(0, tally.lit);
}

constexpr double DEGREE = 3.141592653589793 / 180;

// The ellipse whose extreme point on one side (0 its top row, 1 its
// bottom row, 2 its left column, 3 its right column) lies at (row, col).
IroiShape ellipseTouching(double rx, double ry, float rotation, int32_t side, double row, double col, int32_t mode) {
    const double c = std::cos(rotation * DEGREE), s = std::sin(rotation * DEGREE);
    const double rows = std::sqrt(rx * rx * s * s + ry * ry * c * c);
    const double cols = std::sqrt(rx * rx * c * c + ry * ry * s * s);
    const double colOfTop = (ry * ry - rx * rx) * s * c / rows, rowOfLeft = (ry * ry - rx * rx) * s * c / cols;
    double centerRow = row + rows, centerCol = col - colOfTop;
    if (side == 1) centerRow = row - rows, centerCol = col + colOfTop;
    if (side == 2) centerRow = row - rowOfLeft, centerCol = col + cols;
    if (side == 3) centerRow = row + rowOfLeft, centerCol = col - cols;
    return ellipseShape(static_cast<float>(centerCol), static_cast<float>(centerRow), static_cast<float>(rx),
                        static_cast<float>(ry), rotation, mode);
}

float randomRotation(SplitMix& rng) {
    return rng.below(4) == 0 ? 90.0f * static_cast<float>(rng.below(4)) : rng.uniform(-180, 180);
}

// An ellipse whose top or bottom lies a hair inside or outside a row of
// the mask, the tangent point inside it: in the rows beside it the run's
// ends are least certain, the columns left to the pixel test widest, and
// with a large radius the float32 test flickers between pass and fail
// along the row, so that passing pixels lie apart from the run. The
// tangent row is one of fromRow..height - 2.
IroiShape tangentEllipse(SplitMix& rng, roigen::MaskSize mask, int32_t fromRow) {
    // Half of them flat enough at the top for the flicker: radii from 2e4.
    const bool flat = rng.below(2) == 0;
    const double rx = std::pow(10.0, flat ? rng.uniform(4.3f, 5) : rng.uniform(0.5f, 4));
    const double ry = rx * std::pow(10.0, rng.uniform(-1, 0.5f));
    const float rotation = randomRotation(rng);
    const double hair =
        (rng.below(2) == 0 ? 1 : -1) * std::pow(10.0, flat ? rng.uniform(-3.5f, -0.5f) : rng.uniform(-7, -1));
    const double row = fromRow + rng.below(mask.height - 1 - fromRow) + hair;
    const double col = rng.uniform(0, static_cast<float>(mask.width));
    return ellipseTouching(rx, ry, rotation, rng.below(2), row, col, roigen::randomMode(rng));
}

// Tangent ellipses on the masks in turn, against the reference; far down,
// in the lower half of each mask's rows.
void expectTangentEllipses(const std::vector<roigen::MaskSize>& masks, int32_t shapes, uint64_t seed, bool farDown) {
    SplitMix rng(seed);
    for (int32_t k = 0; k < shapes; ++k) {
        const roigen::MaskSize mask = masks[k % masks.size()];
        const IroiShape shape = tangentEllipse(rng, mask, farDown ? mask.height / 2 : 1);
        Tally tally;
        EXPECT_EQ("", compareList(mask, ShapeList{shape}, &tally)) << "shape " << k;
    }
}

TEST(IroiDifferential, EllipsesTangentToRows) {
    expectTangentEllipses({{64, 48}, {300, 20}}, 2000, 0x7a9e47ull, false);
}

// The same in the lower rows of masks a million rows tall: the row's
// products m0 * i are then the largest terms of the test, rounded to a
// sixteenth of a unit or coarser, and the bounds that settle whole rows
// must still cover them.
TEST(IroiDifferential, EllipsesTangentToRowsFarDown) {
    expectTangentEllipses({{12, 1000000}, {40, 400000}}, 60, 0x3fa7d1ull, true);
}

// A window of a few columns is settled column by column: ellipses whose
// left or right end lies a hair inside or outside a column, where a
// column's rows are least certain; needles turned a hair off the columns
// and huge ellipses crossing rows far down a tall mask, where float32
// rounds the coordinates most; radii so small that the bounds give up,
// and windows of eight and nine columns, on both sides of the narrow path.
TEST(IroiDifferential, EllipsesOnNarrowMasksSettledByColumn) {
    const roigen::MaskSize sizes[] = {{1, 3000}, {2, 2000}, {3, 1500}, {4, 1000}, {8, 800}, {9, 700}, {2, 250000}};
    SplitMix rng(0xe11c0135ull);
    Tally tally;
    for (int32_t n = 0; n < 700; ++n) {
        const roigen::MaskSize size = sizes[n % 4 == 3 ? 6 : rng.below(6)];
        const double wide = size.width, high = size.height;
        const float rotations[] = {0, 90, -90, 180, 0.001f, 89.999f, 30, rng.uniform(-180, 180)};
        const float rotation = rotations[rng.below(8)];
        IroiShape shape;
        switch (rng.below(4)) {
            case 0: { // an end on a column; on the tall mask large, its rim flickering down the column
                const bool tall = size.height > 10000;
                const double rx = std::pow(10.0, tall ? rng.uniform(2.5f, 3.5f) : rng.uniform(-0.3f, 4));
                const double ry = rx * std::pow(10.0, tall ? rng.uniform(-0.5f, 0.5f) : rng.uniform(-1, 3));
                const double hair = (rng.below(2) == 0 ? 1 : -1) *
                                    (tall ? rx * std::pow(10.0, rng.uniform(-6, -3.5f)) : std::pow(10.0, rng.uniform(-7, -1)));
                const double col = std::floor(rng.uniform(-1, static_cast<float>(wide) + 1)) + hair;
                const double row = rng.uniform(tall ? static_cast<float>(high) * 0.6f : 0, static_cast<float>(high));
                shape = ellipseTouching(rx, ry, rotation, 2 + rng.below(2), row, col, roigen::randomMode(rng));
                break;
            }
            case 1: { // huge, through the whole mask
                const float r = static_cast<float>(high) * rng.uniform(0.3f, 2);
                shape = ellipseShape(static_cast<float>(wide / 2) + rng.uniform(-r / 4, r / 4),
                                     static_cast<float>(high / 2), r * rng.uniform(0.5f, 1.5f), r, rotation,
                                     roigen::randomMode(rng));
                break;
            }
            case 2: // a needle along the columns
                shape = ellipseShape(rng.uniform(0, static_cast<float>(wide)), rng.uniform(0, static_cast<float>(high)),
                                     rng.uniform(0.3f, 3), static_cast<float>(high) * rng.uniform(0.1f, 1),
                                     rotation, roigen::randomMode(rng));
                break;
            default: // tiny
                shape = ellipseShape(rng.uniform(0, static_cast<float>(wide)), rng.uniform(0, static_cast<float>(high)),
                                     std::pow(10.0f, rng.uniform(-16, 0)), std::pow(10.0f, rng.uniform(-3, 1)),
                                     rotation, roigen::randomMode(rng));
        }
        const std::string fault = compareList(size, ShapeList{shape}, &tally);
        EXPECT_EQ("", fault) << "shape " << n;
        if (!fault.empty()) return;
    }
    EXPECT_LT(0, tally.lit);
}

// Ellipses too large for their boundary samples to be all taken, with
// an extreme point on any side inside the mask or just beside it: the
// window's bound there comes from the samples the search takes, not from
// the clipping, so a sample it skips shows in the box.
TEST(IroiDifferential, EllipseWindowsFoundBySearch) {
    constexpr int32_t SHAPES = 1500;
    const roigen::MaskSize mask = {64, 48};
    SplitMix rng(0x5ea4c4ull);
    for (int32_t k = 0; k < SHAPES; ++k) {
        const double rx = std::pow(10.0, rng.uniform(1.8f, 3.7f)), ry = rx * std::pow(10.0, rng.uniform(-1.5f, 0.3f));
        const double row = rng.uniform(-2, mask.height + 2.0f), col = rng.uniform(-2, mask.width + 2.0f);
        const IroiShape shape =
            ellipseTouching(rx, ry, randomRotation(rng), rng.below(4), row, col, roigen::randomMode(rng));
        Tally tally;
        EXPECT_EQ("", compareList(mask, ShapeList{shape}, &tally)) << "shape " << k;
    }
}

// Ellipses whose 128 to about 1100 boundary samples are all taken, eight
// to a vector where the processor allows (a last group short of eight,
// every count modulo eight) or searched beyond: radii about the switch,
// angles at and a hair beside the axes, centres off the grid, windows
// inside the mask, clipped by it, or filled by the four end samples
// alone; and ellipses as thin as the bounds of the rows allow, or so
// tall, or so thin, that the rows' square roots come near the float32
// limits.
TEST(IroiDifferential, EllipseWindowsOfAllTheirSamples) {
    const roigen::MaskSize masks[] = {{160, 120}, {64, 48}, {700, 9}};
    const float rotations[] = {0, 90, -90, 180, 0.001f, 89.999f, 90.001f, -0.001f, 45};
    SplitMix rng(0xa11e5ull);
    Tally tally;
    for (int32_t n = 0; n < 900; ++n) {
        const roigen::MaskSize mask = masks[n % 3];
        const float rotation = rng.below(3) == 0 ? rotations[rng.below(9)] : rng.uniform(-180, 180);
        const int32_t mode = roigen::randomMode(rng);
        // floor(2 * radiusX) + 1 samples: 128 to 1100, often just beside 1024.
        const double samples = rng.below(4) == 0 ? 1020 + rng.below(10) : 127 + rng.below(975);
        const double rx = (samples + rng.uniform(0, 0.999f)) / 2;
        const double ry = rx * std::pow(10.0, rng.uniform(-3, 0.7f));
        IroiShape shape;
        switch (rng.below(4)) {
            case 0: { // an extreme point inside the mask or a hair beside it
                const double row = rng.uniform(-1, mask.height + 1.0f), col = rng.uniform(-1, mask.width + 1.0f);
                shape = ellipseTouching(rx, ry, rotation, rng.below(4), row, col, mode);
                break;
            }
            case 1: // around the mask's centre, off the grid
                shape = ellipseShape(mask.width / 2.0f + rng.uniform(-3, 3), mask.height / 2.0f + rng.uniform(-3, 3),
                                     static_cast<float>(rx), static_cast<float>(ry), rotation, mode);
                break;
            case 2: // anywhere near the mask, most of it outside
                shape = ellipseShape(rng.uniform(-2.0f * static_cast<float>(rx), mask.width + 2.0f * static_cast<float>(rx)),
                                     rng.uniform(-static_cast<float>(ry), mask.height + static_cast<float>(ry)),
                                     static_cast<float>(rx), static_cast<float>(ry), rotation, mode);
                break;
            default: { // radiusY extreme: the rows' reaches near the float32 limits
                const float tall = std::pow(10.0f, rng.uniform(-12, 18));
                shape = ellipseShape(mask.width / 2.0f + rng.uniform(-20, 20), mask.height / 2.0f + rng.uniform(-5, 5),
                                     static_cast<float>(rx), tall, rotation, mode);
            }
        }
        const std::string fault = compareList(mask, ShapeList{shape}, &tally);
        EXPECT_EQ("", fault) << "shape " << n;
        if (!fault.empty()) return;
    }
    EXPECT_LT(0, tally.lit);
}

// The blocks the clear checks a stretch in.
constexpr size_t BLOCK_BYTES = 4096;

// A byte the caller wrote anywhere in an otherwise cleared image is
// cleared by the next processing, wherever it lies for the clear: in the
// rows above and below the first shape's window, in the long and short
// gaps beside its runs, next to the edges of the blocks it is checked in.
// Every byte of the image is tried, one at a time, under shapes that leave
// gaps of each kind.
TEST(IroiDifferential, EveryByteACallerWroteIsCleared) {
    const roigen::MaskSize size = {700, 23};
    const Case cases[] = {
        {"circle in the middle", size, circleShape(350, 11, 8)},
        {"rect at the left border", size, rectShape(3, 11, 6, 9, 20)},
        {"ring with a hole wider than its rim", size, sectorShape(350, 11, 300, 340, 0, 360)},
        {"sector with a wedge left out", size, sectorShape(350, 11, 0, 340, 30, 300)},
        {"ellipse across the frame", size, ellipseShape(350, 11, 330, 9, 1)},
        {"shape outside the frame", size, circleShape(-50, -50, 3)},
        // Rows of odd widths start at every offset from the 32-byte
        // boundaries the check aligns its loads to.
        {"circle on rows of odd width", {97, 70}, circleShape(48, 35, 9)},
        {"rect on a narrow mask", {33, 40}, rectShape(16, 20, 4, 30, 0)},
        {"shape outside a mask of more than a block", {4099, 3}, circleShape(-50, -50, 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeList theirs{c.shape};
        Mask ref(c.size.width, c.size.height), lib(c.size.width, c.size.height);
        IroiResult result;
        oracleProcess(ref.get(), theirs.get(), &result);
        ShapeList ours{c.shape};
        const size_t pixels = static_cast<size_t>(c.size.width) * c.size.height;
        // Alone, and with a byte two blocks before it also written: a block
        // written, the next one clean, then this one.
        for (size_t before : {size_t{0}, BLOCK_BYTES * 2}) {
            size_t wrong = 0, firstWrong = pixels;
            for (size_t at = 0; at < pixels; ++at) {
                std::memcpy(lib->image.pixels, ref->image.pixels, pixels);
                for (size_t flip : {at, at - before}) {
                    if (flip > at) continue; // before the image
                    lib->image.pixels[flip] = static_cast<uint8_t>(ref->image.pixels[flip] == 0 ? 1 : 0);
                }
                iroiProcess(lib.get(), ours.get(), &result);
                if (std::memcmp(lib->image.pixels, ref->image.pixels, pixels) == 0) continue;
                if (wrong++ == 0) firstWrong = at;
            }
            EXPECT_EQ(0u, wrong) << "first at byte " << firstWrong << ", " << before << " bytes before it also written";
        }
    }
}

// A rectangle over columns left..right and rows top..bottom exactly.
IroiShape columnsRect(int32_t left, int32_t right, int32_t top, int32_t bottom) {
    const float l = static_cast<float>(left), r = static_cast<float>(right);
    const float t = static_cast<float>(top), b = static_cast<float>(bottom) + 0.5f;
    return rectShape((l + r) / 2, (t + b) / 2, r - l, b - t, 0, 0);
}

// The first shape's rows are written whole and then their runs when the
// runs cover at most a quarter of the row, else gap by gap: runs one
// column short of that share, on it and one past it, at the row's start,
// middle and end, over an odd and an even number of rows, rings whose rows
// hold two runs and turned rectangles, on rows narrower and wider than a
// short fill.
TEST(IroiDifferential, RowsEitherSideOfTheShareWrittenWhole) {
    for (int32_t width : {8, 63, 64, 65, 97, 640}) {
        const roigen::MaskSize size = {width, 12};
        SCOPED_TRACE(width);
        Tally tally;
        for (int32_t covered = width / 4 - 1; covered <= width / 4 + 1; ++covered) {
            if (covered < 1) continue;
            for (int32_t left : {0, (width - covered) / 2, width - covered}) {
                for (int32_t bottom : {8, 9}) {
                    const ShapeList list{columnsRect(left, left + covered - 1, 2, bottom)};
                    for (Prior prior : {PRIOR_STALE, PRIOR_SCRIBBLED})
                        EXPECT_EQ("", compareList(size, list, &tally, prior, static_cast<uint64_t>(left)))
                            << covered << " columns from " << left;
                }
            }
        }
        const float centre = static_cast<float>(width) / 2;
        for (float inner : {centre * 0.5f, centre * 0.7f})
            EXPECT_EQ("", compareList(size, ShapeList{sectorShape(centre, 6, inner, centre * 0.8f, 0, 360)}, &tally));
        // Turned rectangles: narrow and wide rows in one batch of rows, and
        // thin ones whose window holds rows without a pixel.
        for (float turn : {30.0f, 45.0f, 80.0f}) {
            EXPECT_EQ("", compareList(size, ShapeList{rectShape(centre, 6, centre, 6, turn)}, &tally)) << turn;
            EXPECT_EQ("", compareList(size, ShapeList{rectShape(centre, 6, centre * 1.8f, 0.3f, turn)}, &tally))
                << turn;
        }
        EXPECT_LT(0, tally.lit);
    }
}

// Rectangles turned by exactly 0, 90, 180 or 270 degrees (and -0, -90,
// 360), with and without skew: one axis of the inverse is then constant or
// within rounding of constant along every row, so its row estimate is
// infinite or far off. Edges on whole pixels, on half pixels and one float
// step beside them, on camera frames, small masks and masks 1 to 4 pixels
// across, with AVX2 rows and without.
TEST(IroiDifferential, RectanglesTurnedByRightAngles) {
    const roigen::MaskSize sizes[] = {{640, 480}, {64, 48}, {3, 2000}, {2000, 3}, {1, 700}, {700, 1}, {4, 5}};
    Tally tally;
    for (const roigen::MaskSize size : sizes) {
        const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
        const float cx = std::floor(w / 2), cy = std::floor(h / 2);
        const float longer = w > h ? w : h;
        // Centre on a pixel, on a half pixel and a float step beside each;
        // sides of whole, half and just over whole lengths.
        const float centres[][2] = {{cx, cy}, {cx + 0.5f, cy + 0.5f}, {std::nextafter(cx, INFINITY), cy},
                                    {cx, std::nextafter(cy + 0.5f, -INFINITY)}};
        const float sides[][2] = {{std::floor(longer * 0.6f), std::floor(longer * 0.45f)},
                                  {std::floor(longer * 0.3f) + 0.5f, 3.0f},
                                  {std::nextafter(std::floor(longer * 0.5f), INFINITY), longer * 2}};
        for (bool wide : {true, false}) {
            const PolygonLanes lanes(wide);
            for (float rotation : {0.0f, -0.0f, 90.0f, -90.0f, 180.0f, 270.0f, 360.0f})
                for (float skew : {0.0f, 5.0f, -30.0f, 89.9f})
                    for (const auto& c : centres)
                        for (const auto& side : sides) {
                            const int32_t mode = skew == 5.0f ? IROI_EXCLUDE : IROI_INCLUDE;
                            const ShapeList list{rectShape(c[0], c[1], side[0], side[1], rotation, skew, mode)};
                            EXPECT_EQ("", compareList(size, list, &tally)) << rotation << " " << skew;
                        }
        }
    }
    EXPECT_LT(0, tally.lit);
}

// Turned rectangles whose rows are found eight at a time, each end of the
// run in its own vector: every turn and skew that makes the inverse's
// terms rise or fall along a row (a test that is negated to compare one
// way), turns a hair off the axes (estimates far off or clamped to the
// window), windows of 1 to 17 rows (eight and the rows left over) and
// rectangles larger than the mask (ends outside the window on every row).
TEST(IroiDifferential, TurnedRectanglesRowsEightAtATime) {
    const roigen::MaskSize sizes[] = {{640, 480}, {97, 61}, {300, 17}, {53, 9}, {40, 1}};
    Tally tally;
    for (const roigen::MaskSize size : sizes) {
        const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
        const float sides[][2] = {{w * 0.7f, h * 0.6f}, {w * 0.31f + 0.5f, 3.5f}, {w * 3, h * 5}, {2.0f, h * 0.9f}};
        for (bool wide : {true, false}) {
            const PolygonLanes lanes(wide);
            for (float rotation : {5.0f, 37.0f, 100.0f, 143.0f, 200.0f, 251.0f, 300.0f, 347.0f, 1e-4f, 90.0001f,
                                   -179.9999f})
                for (float skew : {0.0f, 3.0f, -41.0f})
                    for (const auto& side : sides) {
                        const int32_t mode = skew == 3.0f ? IROI_EXCLUDE : IROI_INCLUDE;
                        const ShapeList list{rectShape(w / 2 + 0.25f, h / 2, side[0], side[1], rotation, skew, mode),
                                             rectShape(w / 3, h / 2 + 0.5f, side[1], side[0], -rotation, -skew)};
                        EXPECT_EQ("", compareList(size, list, &tally)) << rotation << " " << skew;
                    }
        }
    }
    EXPECT_LT(0, tally.lit);
}

// Turned rectangles centred on a pixel with sides of whole pixels, turned
// a little off the axes or by simple angles: on many rows an end's exact
// crossing falls on a column, the estimate lands on it or a rounding step
// past it, and the test holds at the estimate, so the column before it
// decides. Estimates also fall a step short (the column after decides)
// and outside the window (one test settles them).
TEST(IroiDifferential, TurnedRectanglesWithEdgesThroughPixelCentres) {
    const roigen::MaskSize sizes[] = {{640, 480}, {101, 67}};
    Tally tally;
    for (const roigen::MaskSize size : sizes) {
        const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
        const float cx = std::floor(w / 2), cy = std::floor(h / 2);
        for (bool wide : {true, false}) {
            const PolygonLanes lanes(wide);
            for (float rotation : {5.0f, 1e-4f, -1e-4f, 90.0001f, 30.0f, 45.0f, 60.0f, 135.0f, 0.5f, 179.0f})
                for (float skew : {0.0f, 3.0f})
                    for (const float side : {std::floor(w * 0.6f), std::floor(h * 0.9f), 2 * w}) {
                        const int32_t mode = skew == 3.0f ? IROI_EXCLUDE : IROI_INCLUDE;
                        const ShapeList list{rectShape(cx, cy, side, std::floor(h * 0.7f), rotation, skew, mode)};
                        EXPECT_EQ("", compareList(size, list, &tally)) << rotation << " " << skew << " " << side;
                    }
        }
    }
    EXPECT_LT(0, tally.lit);
}

} // namespace

// Lists on masks large enough to be drawn band by band (roi/roi.h): every
// shape paints its rows of one band, then of the next, and must come out
// as if each had been drawn whole. Masks of bands of many rows, of a few
// and of one row; windows that start and end on band edges, cross them,
// stay inside one band or hold no pixel; unknown kinds, polygons (a group
// takes one: the next starts a new group) and lists longer than one group.
IroiShape unknownShape() { return blankShape(7, IROI_INCLUDE); }

// A rectangle over rows top..bottom exactly (and columns left..right).
IroiShape rowsRect(float left, float right, int32_t top, int32_t bottom, int32_t mode) {
    const float t = static_cast<float>(top), b = static_cast<float>(bottom) + 0.5f;
    return rectShape((left + right) / 2, (t + b) / 2, right - left, b - t, 0, 0, mode);
}

ShapeList bandEdgeList(roigen::MaskSize size) {
    const int32_t band = iroiBandRows(size.width);
    const float w = static_cast<float>(size.width), e1 = static_cast<float>(band), e3 = 3.0f * e1;
    const int32_t lastBandTop = (size.height - 1) / band * band;
    return ShapeList{unknownShape(),
                     rowsRect(1, w * 0.9f, band, 3 * band - 1, IROI_INCLUDE), // first drawn, on band edges
                     circleShape(w * 0.5f, e3, e1 * 1.5f + 0.5f, IROI_EXCLUDE),  // centred on an edge
                     unknownShape(),
                     ellipseShape(w * 0.3f, e1 * 2 + 0.5f, w * 0.2f, e1 * 1.2f + 1, 17, IROI_INCLUDE),
                     sectorShape(w * 0.6f, e1 + 0.5f, 2, e1 * 2.5f + 3, 20, 290, IROI_EXCLUDE),
                     rowsRect(w * 0.1f, w * 0.2f, 2 * band + 1, 2 * band + 1, IROI_INCLUDE), // inside one band
                     rowsRect(0, w - 1, lastBandTop, size.height - 1, IROI_INCLUDE)};         // the last band
}

ShapeList emptyFirstList(roigen::MaskSize size) {
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    return ShapeList{circleShape(-1e6f, h / 2, 10),                    // first drawn: no pixel in its window
                     rectShape(w / 2, h / 2, w * 0.7f, h * 0.6f, 12, 4),
                     ellipseShape(w * 0.4f, h * 0.5f, 1e-20f, h * 0.3f, 30),
                     sectorShape(w / 2, -1e4f, 0, 10, 0, 360),         // above the mask
                     ellipseShape(w * 0.5f, h * 0.5f, w * 0.3f, h * 0.45f, 0, IROI_EXCLUDE)};
}

// More shapes than one group, a polygon among them.
ShapeList longList(roigen::MaskSize size) {
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    ShapeList list;
    for (int32_t k = 0; k < 2 * IROI_BAND_GROUP + 3; ++k) {
        const float t = static_cast<float>(k) / (2 * IROI_BAND_GROUP + 3);
        const int32_t mode = k % 3 == 1 ? IROI_EXCLUDE : IROI_INCLUDE;
        if (k == 5) list.add(polygonShape({{w * 0.1f, h * 0.2f}, {w * 0.7f, h * 0.1f}, {w * 0.4f, h * 0.9f}}, mode));
        else if (k % 4 == 0) list.add(rectShape(w * t, h * (1 - t), w * 0.3f, h * 0.25f, 40 * t, 0, mode));
        else if (k % 4 == 1) list.add(circleShape(w * (1 - t), h * t, h * 0.2f, mode));
        else if (k % 4 == 2) list.add(ellipseShape(w * 0.5f, h * t, w * 0.25f, h * 0.1f, 90 * t, mode));
        else list.add(sectorShape(w * t, h * 0.5f, h * 0.05f, h * 0.3f, 360 * t, 360 * t + 100, mode));
        if (k % 7 == 3) list.add(unknownShape());
    }
    return list;
}

// Polygons drawn band by band: the walk down a wide window's rows goes on
// from one band to the next, a narrow window's parity bands are cut at the
// band edges; each polygon starts a group (a group takes one), and shapes
// after it in the group write over its rows. Narrow teeth drawn first (they
// clear every band), a star and a comb whose edges span every band, a
// polygon whose count draws nothing (box untouched).
ShapeList bandPolygonList(roigen::MaskSize size) {
    const float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    IroiShape none = polygonShape({{0, 0}, {w, 0}, {w, h}});
    none.params.polygon.vertexCount = IROI_MAX_POLYGON_VERTICES + 1;
    return ShapeList{teeth(40, w * 0.6f, w * 0.6f + 200, -0.5f, h - 0.5f),
                     circleShape(w * 0.6f + 100, h * 0.5f, h * 0.3f, IROI_EXCLUDE),
                     star(60, w * 0.5f, h * 0.5f, h * 0.2f, h * 0.55f),
                     ellipseShape(w * 0.5f, h * 0.4f, w * 0.3f, h * 0.3f, 10, IROI_EXCLUDE),
                     none,
                     teeth(30, w * 0.05f, w * 0.95f, 0.5f, h + 3, true),
                     rowsRect(w * 0.2f, w * 0.4f, 1, 1, IROI_EXCLUDE),
                     rectShape(w * 0.5f, h * 0.5f, w * 0.5f, h * 0.8f, 3, 0, IROI_EXCLUDE),
                     quad(w * 0.1f, h * 0.1f, w * 0.3f, h * 0.05f, w * 0.25f, h * 0.9f, w * 0.05f, h * 0.7f)};
}

TEST(IroiDifferential, ListsDrawnInBandsOfRows) {
    const roigen::MaskSize sizes[] = {{2100, 1030}, {45000, 60}, {140000, 16}};
    const uint64_t seed = envNumber("MV_ROI_DIFF_SEED", DEFAULT_SEED);
    constexpr int32_t RANDOM_LISTS = 12;
    Tally tally;
    for (const roigen::MaskSize& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        ASSERT_GT(static_cast<int64_t>(size.width) * size.height, IROI_BANDED_IMAGE_BYTES);
        EXPECT_EQ("", compareList(size, bandEdgeList(size), &tally));
        EXPECT_EQ("", compareList(size, emptyFirstList(size), &tally, PRIOR_SCRIBBLED, 3));
        EXPECT_EQ("", compareList(size, longList(size), &tally, PRIOR_ZERO));
        EXPECT_EQ("", compareList(size, bandPolygonList(size), &tally, PRIOR_SCRIBBLED, 5));
        // Random lists of up to a group and a half, shapes of a few bands.
        roigen::Area area = roigen::areaOf(size);
        area.size = static_cast<float>(iroiBandRows(size.width)) * 3;
        area.big = true;
        for (int32_t n = 0; n < RANDOM_LISTS; ++n) {
            SplitMix rng(listSeed(seed ^ 0xba4d5ull, static_cast<uint64_t>(n) * 3 + (size.height & 3)));
            ShapeList list;
            const int32_t count = 2 + rng.below(IROI_BAND_GROUP + IROI_BAND_GROUP / 2);
            for (int32_t k = 0; k < count; ++k)
                list.add(rng.below(10) == 0 ? unknownShape() : roigen::randomShape(rng, area));
            // and polygons only, combs and stars among them.
            if (n % 3 == 2) roigen::randomPolygonList(rng, area, &list);
            const Prior prior = static_cast<Prior>(rng.below(3));
            EXPECT_EQ("", compareList(size, list, &tally, prior, rng.next())) << "random list " << n;
        }
    }
    EXPECT_LT(0, tally.lit);
}
