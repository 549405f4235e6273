// SPDX-License-Identifier: Apache-2.0
// Regions against masks: random and adversarial shape lists
// (tests/roi/oracle/generator.h, and the worst cases) drawn by
// iroiRegionProcess must paint exactly the mask iroiProcess draws, with
// the same box and the same closed records, whatever the list, the mask
// size (band-sized ones included) and the windows. On the same lists,
// combine, moments, statistics, COCO counts and mask conversions are each
// compared with a plain computation on the masks, and polygons of any
// vertex count with the per-pixel polygon test. MV_ROI_REGION_LISTS sets
// how many lists are drawn and MV_ROI_DIFF_SEED the seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "roi/oracle/generator.h"
#include "roi/oracle/oracle.h"
#include "roi/oracle/worst_cases.h"
#include "roi/region_support.h"
#include "roi/roi_test_util.h"

using namespace roitest;
using namespace regiontest;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr uint64_t DEFAULT_LISTS = 1500;
#else
constexpr uint64_t DEFAULT_LISTS = 6000;
#endif
constexpr uint64_t DEFAULT_SEED = 0x0d1ff5eedull;
// Every this many lists, a mask large enough to be drawn band by band.
constexpr uint64_t BANDED_EVERY = 400;

uint64_t listSeed(uint64_t seed, uint64_t list) {
    SplitMix mix(seed ^ (list * 0x9e3779b97f4a7c15ull) ^ 0x7e610aull);
    return mix.next();
}

size_t pixelsOf(roigen::MaskSize s) { return static_cast<size_t>(s.width) * s.height; }

// The list drawn both ways. Fills *mask with the iroiProcess mask and
// leaves the region holding the list's pixels; returns the faults found.
std::string drawBoth(roigen::MaskSize size, const ShapeList& list, IroiRegion* region, std::vector<uint8_t>* mask) {
    ShapeList forMask = list, forRegion = list;
    Mask m(size.width, size.height);
    if (m.get() == nullptr) return "mask not created";
    IroiResult result;
    iroiProcess(m.get(), forMask.get(), &result);
    mask->assign(m->image.pixels, m->image.pixels + pixelsOf(size));
    IroiBox box = {7, 7, 7, 7};
    std::string faults;
    const int32_t code = iroiRegionProcess(region, forRegion.get(), &box);
    if (code != 0) return "iroiRegionProcess returned " + std::to_string(code);
    if (std::memcmp(&box, &m->box, sizeof box) != 0)
        faults += "\n box " + boxText(box) + ", mask's " + boxText(m->box);
    if (std::memcmp(forMask.get(), forRegion.get(), forMask.bytes()) != 0) faults += "\n records differ after drawing";
    const std::vector<IroiRun> runs = runsOf(region);
    const std::string order = runFaults(runs, size.width, size.height);
    if (!order.empty()) faults += "\n " + order;
    // Painted into a strided image with guards around every row.
    const int32_t stride = size.width + 3;
    std::vector<uint8_t> painted(static_cast<size_t>(stride) * size.height + 1, 0x5a);
    if (iroiRegionPaint(region, painted.data(), stride, 0xff) != 0) return faults + "\n paint failed";
    for (int32_t r = 0; r < size.height && faults.find("paint") == std::string::npos; ++r) {
        const uint8_t* line = painted.data() + static_cast<size_t>(r) * stride;
        for (int32_t c = 0; c < size.width; ++c) {
            const uint8_t want = (*mask)[static_cast<size_t>(r) * size.width + c] != 0 ? 0xff : 0x5a;
            if (line[c] != want) {
                faults += "\n paint differs at row " + std::to_string(r) + " column " + std::to_string(c);
                break;
            }
        }
        if (line[size.width] != 0x5a || line[size.width + 1] != 0x5a || line[size.width + 2] != 0x5a)
            faults += "\n paint wrote past row " + std::to_string(r);
    }
    return faults;
}

// Plain statistics of a typed image over the mask's pixels.
template <typename T> IroiStats statsOfMask(const uint8_t* mask, roigen::MaskSize s, const uint8_t* image, int32_t stride) {
    IroiStats st = {0, 0, 0, NAN, NAN, NAN, NAN};
    long double sum = 0, squares = 0;
    __extension__ unsigned __int128 isum = 0, isquares = 0;
    double lo = INFINITY, hi = -INFINITY;
    for (int32_t r = 0; r < s.height; ++r)
        for (int32_t c = 0; c < s.width; ++c) {
            if (mask[static_cast<size_t>(r) * s.width + c] == 0) continue;
            T v;
            std::memcpy(&v, image + static_cast<size_t>(r) * stride + sizeof(T) * c, sizeof v);
            if (v != v) {
                ++st.nanCount;
                continue;
            }
            ++st.count;
            sum += v, squares += static_cast<long double>(v) * v;
            if (static_cast<T>(0.5) == 0) isum += static_cast<uint64_t>(v), isquares += static_cast<uint64_t>(v) * v;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    if (st.count == 0) {
        st.sum = 0;
        return st;
    }
    st.min = lo, st.max = hi;
    const long double n = static_cast<long double>(st.count), mean = sum / n;
    st.sum = static_cast<double>(sum);
    st.mean = static_cast<double>(mean);
    st.variance = static_cast<double>(squares / n - mean * mean);
    if (static_cast<T>(0.5) == 0) {
        // Integer pixels: the exact sums' ratios, rounded once.
        const unsigned __int128 count = static_cast<uint64_t>(st.count);
        st.sum = static_cast<double>(isum);
        st.mean = static_cast<double>(isum) / static_cast<double>(st.count);
        st.variance = static_cast<double>(count * isquares - isum * isum) /
                      (static_cast<double>(st.count) * static_cast<double>(st.count));
    }
    return st;
}

// Integer images must agree bit for bit; float ones closely.
std::string compareStats(const IroiStats& got, const IroiStats& want, bool exact) {
    std::string f;
    if (got.count != want.count || got.nanCount != want.nanCount) f += " counts";
    if (!sameBits(got.min, want.min) || !sameBits(got.max, want.max)) f += " min/max";
    auto near = [exact](double a, double b, double scale) {
        if (exact || std::isnan(b)) return sameBits(a, b);
        return std::fabs(a - b) <= 1e-9 * scale + 1e-12;
    };
    const double scale = want.count == 0 ? 0 : std::fabs(want.max) > std::fabs(want.min) ? std::fabs(want.max) : std::fabs(want.min);
    if (!near(got.sum, want.sum, scale * static_cast<double>(want.count))) f += " sum";
    if (!near(got.mean, want.mean, scale)) f += " mean";
    if (!near(got.variance, want.variance, scale * scale)) f += " variance";
    return f;
}

// A typed image of random values, rows `stride` bytes apart; float images
// hold NaNs now and then.
// The image starts `shift` bytes into the vector.
template <typename T>
std::vector<uint8_t> randomImage(SplitMix& rng, roigen::MaskSize s, int32_t stride, size_t shift = 0) {
    std::vector<uint8_t> image(static_cast<size_t>(stride) * s.height + shift);
    for (int32_t r = 0; r < s.height; ++r)
        for (int32_t c = 0; c < s.width; ++c) {
            T v;
            if (static_cast<T>(0.5) != 0) v = rng.below(50) == 0 ? static_cast<T>(NAN) : static_cast<T>(rng.uniform(-1e3f, 1e3f));
            else v = static_cast<T>(rng.next());
            std::memcpy(image.data() + shift + static_cast<size_t>(r) * stride + sizeof(T) * c, &v, sizeof v);
        }
    return image;
}

template <typename T>
std::string checkStats(SplitMix& rng, const IroiRegion* region, const std::vector<uint8_t>& mask, roigen::MaskSize s,
                       int32_t type) {
    // Strides past the row, odd ones too, and now and then an image one
    // byte off its alignment: rows at any alignment.
    const int32_t stride = static_cast<int32_t>(sizeof(T)) * s.width + static_cast<int32_t>(rng.below(3));
    const size_t shift = rng.below(2);
    const std::vector<uint8_t> image = randomImage<T>(rng, s, stride, shift);
    const uint8_t* at = image.data() + shift;
    IroiStats got;
    if (iroiRegionStats(region, at, stride, type, &got) != 0) return " stats failed";
    const std::string f = compareStats(got, statsOfMask<T>(mask.data(), s, at, stride), type != IROI_PIXEL_F32);
    return f.empty() ? f : " stats type " + std::to_string(type) + ":" + f;
}

// Everything measured on one region against its mask; b and maskB: a
// second region of the same size for the algebra.
std::string checkMeasures(SplitMix& rng, IroiRegion* a, const std::vector<uint8_t>& maskA, const IroiRegion* b,
                          const std::vector<uint8_t>& maskB, roigen::MaskSize s) {
    std::string f;
    const size_t pixels = pixelsOf(s);
    // Combine, each op, into a third region and in place.
    const int32_t ops[] = {IROI_UNION, IROI_INTERSECTION, IROI_DIFFERENCE, IROI_XOR};
    Region out(s.width, s.height);
    for (int32_t op : ops) {
        std::vector<uint8_t> want(pixels);
        for (size_t k = 0; k < pixels; ++k) {
            const bool x = maskA[k] != 0, y = maskB[k] != 0;
            const bool in = op == IROI_UNION ? x || y : op == IROI_INTERSECTION ? x && y : op == IROI_DIFFERENCE ? x && !y : x != y;
            want[k] = in ? 255 : 0;
        }
        if (iroiRegionCombine(out.get(), a, b, op) != 0) return f + " combine failed";
        if (maskOf(out.get(), s.width, s.height) != want) f += " combine op " + std::to_string(op);
        const std::string order = runFaults(runsOf(out.get()), s.width, s.height);
        if (!order.empty()) f += " combine op " + std::to_string(op) + ": " + order;
    }
    // out = a ^ b; out ^= b gives a back (out as the first input).
    if (iroiRegionCombine(out.get(), out.get(), b, IROI_XOR) != 0 || runsOf(out.get()) != runsOf(a))
        f += " combine in place";
    IroiMoments m;
    iroiRegionMoments(a, &m);
    if (!sameMoments(m, momentsOfMask(maskA.data(), s.width, s.height))) f += " moments";
    if (pixels <= 4000000) {
        f += checkStats<uint8_t>(rng, a, maskA, s, IROI_PIXEL_U8);
        f += checkStats<uint16_t>(rng, a, maskA, s, IROI_PIXEL_U16);
        f += checkStats<float>(rng, a, maskA, s, IROI_PIXEL_F32);
    }
    // COCO counts, to and from.
    const std::vector<uint32_t> coco = cocoOfMask(maskA.data(), s.width, s.height);
    int32_t needed = -1;
    if (iroiRegionCoco(a, nullptr, 0, &needed) != ERR_REGION_CAPACITY || needed != static_cast<int32_t>(coco.size()))
        f += " coco length";
    std::vector<uint32_t> counts(coco.size() + 1, 0xdeadbeef);
    int32_t count = -1;
    if (iroiRegionCoco(a, counts.data(), static_cast<int32_t>(counts.size()), &count) != 0 ||
        count != static_cast<int32_t>(coco.size()) || !std::equal(coco.begin(), coco.end(), counts.begin()) ||
        counts.back() != 0xdeadbeef)
        f += " coco counts";
    Region back(s.width, s.height);
    if (iroiRegionFromCoco(back.get(), coco.data(), static_cast<int32_t>(coco.size())) != 0 ||
        runsOf(back.get()) != runsOf(a))
        f += " from coco";
    // From the mask, with a stride past the width.
    std::vector<uint8_t> strided(static_cast<size_t>(s.width + 5) * s.height, 0);
    for (int32_t r = 0; r < s.height; ++r) {
        std::memcpy(&strided[static_cast<size_t>(r) * (s.width + 5)], &maskA[static_cast<size_t>(r) * s.width], s.width);
        for (int32_t k = 0; k < 5; ++k) strided[static_cast<size_t>(r) * (s.width + 5) + s.width + k] = 1;
    }
    if (iroiRegionFromMask(back.get(), strided.data(), s.width + 5) != 0 || runsOf(back.get()) != runsOf(a))
        f += " from mask";
    return f;
}

roigen::MaskSize bandedSize(SplitMix& rng) { return {1200 + rng.below(2000), 1800 + rng.below(1300)}; }

struct Drawn {
    std::string faults;
    int64_t runs = 0;
};

TEST(IroiRegionDifferential, RandomListsMatchTheMask) {
    const uint64_t seed = envNumber("MV_ROI_DIFF_SEED", DEFAULT_SEED);
    const uint64_t lists = envNumber("MV_ROI_REGION_LISTS", DEFAULT_LISTS);
    int64_t mismatches = 0, runs = 0;
    for (uint64_t list = 0; list < lists; ++list) {
        SplitMix rng(listSeed(seed, list));
        const bool banded = list % BANDED_EVERY == BANDED_EVERY - 1;
        const roigen::MaskSize size = banded ? bandedSize(rng) : roigen::randomMaskSize(rng);
        const roigen::Area area = roigen::areaOf(size);
        ShapeList first, second;
        for (ShapeList* l : {&first, &second}) {
            if (rng.below(4) == 0) roigen::randomPolygonList(rng, area, l);
            else roigen::randomShapeList(rng, area, l);
        }
        Region a(size.width, size.height), b(size.width, size.height);
        ASSERT_EQ(0, a.createCode());
        ASSERT_EQ(0, b.createCode());
        std::vector<uint8_t> maskA, maskB;
        std::string faults = drawBoth(size, first, a.get(), &maskA);
        faults += drawBoth(size, second, b.get(), &maskB);
        if (faults.empty()) faults = checkMeasures(rng, a.get(), maskA, b.get(), maskB, size);
        runs += static_cast<int64_t>(runsOf(a.get()).size());
        if (faults.empty()) continue;
        if (++mismatches <= 5)
            ADD_FAILURE() << "seed " << seed << " list " << list << ", mask " << size.width << " x " << size.height
                          << ":" << faults;
    }
    std::printf("region differential: seed %" PRIu64 " lists %" PRIu64 " runs %" PRId64 " mismatches %" PRId64 "\n",
                seed, lists, runs, mismatches);
    EXPECT_EQ(0, mismatches);
}

// The inputs that cost the rasterisers most, one region reused for all
// (a region keeps its space from list to list).
TEST(IroiRegionDifferential, WorstCasesMatchTheMask) {
    for (const roigen::MaskSize size : {roigen::MaskSize{640, 480}, roigen::MaskSize{2048, 1536}}) {
        Region region(size.width, size.height);
        for (const roiworst::WorstCase& c : roiworst::worstCases(size.width, size.height)) {
            ShapeList list;
            for (const IroiShape& s : c.shapes) list.add(s);
            std::vector<uint8_t> mask;
            const std::string faults = drawBoth(size, list, region.get(), &mask);
            EXPECT_EQ("", faults) << c.name << " on " << size.width << " x " << size.height;
        }
    }
}

// Polygons of 3 up to 156 vertices drawn by iroiRegionPolygon are the
// polygon kind's; longer ones are the per-pixel polygon test's.
TEST(IroiRegionDifferential, PolygonsOfAnyCountMatchThePolygonTest) {
    SplitMix rng(0x9017a11);
    int32_t longOnes = 0;
    for (int32_t trial = 0; trial < 600; ++trial) {
        const roigen::MaskSize size = trial % 10 == 0 ? roigen::MaskSize{300 + rng.below(400), 20 + rng.below(40)}
                                                      : roigen::MaskSize{1 + rng.below(120), 1 + rng.below(90)};
        const roigen::Area area = roigen::areaOf(size);
        // A generated polygon (its count when it has 3 or more vertices), or
        // a long comb, star or cloud of points.
        std::vector<IroiPoint> points;
        if (rng.below(2) == 0) {
            IroiShape s = rng.below(3) == 0 ? roigen::randomComb(rng, area) : roigen::randomPolygon(rng, area);
            const int32_t n = s.params.polygon.vertexCount;
            if (n < 3 || n > IROI_MAX_POLYGON_VERTICES) continue;
            points.assign(s.params.polygon.vertices, s.params.polygon.vertices + n);
        } else {
            const int32_t n = IROI_MAX_POLYGON_VERTICES + 1 + rng.below(rng.below(4) == 0 ? 900 : 200);
            const float cx = roigen::randomCoord(rng, 0, static_cast<float>(size.width));
            const float cy = roigen::randomCoord(rng, 0, static_cast<float>(size.height));
            const float rx = rng.uniform(1, area.size), ry = rng.uniform(1, area.size);
            const int32_t pick = rng.below(3);
            for (int32_t k = 0; k < n; ++k) {
                const float t = 6.2831853f * static_cast<float>(k) / static_cast<float>(n);
                const float r = pick == 0 ? (k % 2 == 0 ? 1.0f : rng.uniform(0.0f, 0.6f)) : 1.0f;
                IroiPoint p = {cx + rx * r * std::cos(t), cy + ry * r * std::sin(t)};
                if (pick == 2) p = {roigen::randomCoord(rng, -4, size.width + 4.0f), std::floor(rng.uniform(-2, size.height + 2.0f))};
                points.push_back(p);
            }
            if (rng.below(8) == 0) points[rng.below(n)] = {INFINITY, cy};
            ++longOnes;
        }
        const int32_t n = static_cast<int32_t>(points.size());
        Region region(size.width, size.height);
        if (std::any_of(points.begin(), points.end(), [](IroiPoint p) { return p.x != p.x || p.y != p.y; })) {
            EXPECT_EQ(ERR_REGION_BAD_POLYGON, iroiRegionPolygon(region.get(), points.data(), n));
            continue;
        }
        Mask want(size.width, size.height);
        std::memset(want->image.pixels, 0, pixelsOf(size));
        if (n <= IROI_MAX_POLYGON_VERTICES) {
            IroiShape s = polygonShape({});
            s.params.polygon.vertexCount = n;
            std::copy(points.begin(), points.end(), s.params.polygon.vertices);
            processOne(want, s);
        } else {
            std::vector<IroiPoint> closed = points;
            closed.resize(n + 2);
            oracleDrawPolygonPoints(want.get(), closed.data(), n);
        }
        const std::vector<IroiPoint> given = points;
        ASSERT_EQ(0, iroiRegionPolygon(region.get(), points.data(), n));
        EXPECT_EQ(0, std::memcmp(given.data(), points.data(), sizeof(IroiPoint) * n)) << "vertices written";
        const std::vector<uint8_t> got = maskOf(region.get(), size.width, size.height);
        EXPECT_EQ(0, std::memcmp(got.data(), want->image.pixels, pixelsOf(size)))
            << "trial " << trial << ", " << n << " vertices, mask " << size.width << " x " << size.height;
        EXPECT_EQ("", runFaults(runsOf(region.get()), size.width, size.height));
    }
    EXPECT_GT(longOnes, 100);
}

// A seeded set of lists on a few sizes: the digest of every region's runs,
// box, COCO counts, moments and u8 and f32 statistics is the same on every
// platform and build.
TEST(IroiRegionDifferential, DigestIsTheSameEverywhere) {
    const roigen::MaskSize sizes[] = {{61, 47}, {128, 96}, {9, 200}, {1, 1}, {700, 30}};
    SplitMix rng(0x4e610d16);
    Fnv1a digest;
    for (const roigen::MaskSize& size : sizes) {
        Region region(size.width, size.height);
        ASSERT_EQ(0, region.createCode());
        const roigen::Area area = roigen::areaOf(size);
        std::vector<uint8_t> u8 = randomImage<uint8_t>(rng, size, size.width);
        std::vector<uint8_t> f32 = randomImage<float>(rng, size, 4 * size.width);
        for (int32_t l = 0; l < 200; ++l) {
            ShapeList list;
            roigen::randomShapeList(rng, area, &list);
            IroiBox box;
            ASSERT_EQ(0, iroiRegionProcess(region.get(), list.get(), &box));
            digest.value(box);
            for (const IroiRun& r : runsOf(region.get())) digest.value(r);
            int32_t count = 0;
            iroiRegionCoco(region.get(), nullptr, 0, &count);
            std::vector<uint32_t> counts(count);
            ASSERT_EQ(0, iroiRegionCoco(region.get(), counts.data(), count, &count));
            digest.bytes(counts.data(), counts.size() * sizeof(uint32_t));
            IroiMoments m;
            iroiRegionMoments(region.get(), &m);
            digest.value(m);
            IroiStats st;
            iroiRegionStats(region.get(), u8.data(), size.width, IROI_PIXEL_U8, &st);
            digest.value(st);
            iroiRegionStats(region.get(), f32.data(), 4 * size.width, IROI_PIXEL_F32, &st);
            digest.value(st);
        }
    }
    std::printf("region digest %016llx\n", static_cast<unsigned long long>(digest.state));
    EXPECT_EQ(0xd09ca6f967359618ull, digest.state);
}

} // namespace
