// SPDX-License-Identifier: Apache-2.0
// Measurements of a region: its moments from the runs alone, and the
// statistics of a caller's image over its pixels, run by run. Sums are
// exact integers (128 bits where products of columns and rows can pass
// 64); every reported value is one rounding of an exact ratio.
#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "roi/region.h"

__extension__ typedef __int128 Wide;

namespace {

// Sum of 0 + 1 + ... + n and of 0 + 1 + ... + n^2 (n >= -1).
Wide sumTo(int64_t n) { return static_cast<Wide>(n) * (n + 1) / 2; }
Wide squaresTo(int64_t n) { return static_cast<Wide>(n) * (n + 1) * (2 * n + 1) / 6; }

// (n * sxy - sx * sy) / n^2, the mean of dx * dy, rounded once: the
// numerator is exact, and so is n^2 (n < 2^31) in double.
double centralMoment(Wide n, Wide sx, Wide sy, Wide sxy) {
    const Wide numerator = n * sxy - sx * sy;
    const double nn = static_cast<double>(n) * static_cast<double>(n);
    return static_cast<double>(numerator) / nn;
}

} // namespace

int32_t iroiRegionMoments(const IroiRegion* region, IroiMoments* moments) {
    if (region == nullptr || moments == nullptr) return ERR_NULL_ARGUMENT;
    const IroiRun* runs = region->held.runs;
    const int32_t count = region->held.count;
    IroiMoments m;
    if (count == 0) {
        m.area = 0;
        m.box = IroiBox{0, 0, -1, -1};
        m.centroidCol = m.centroidRow = m.mu20 = m.mu11 = m.mu02 = NAN;
        *moments = m;
        return 0;
    }
    Wide area = 0, sc = 0, sr = 0, scc = 0, srr = 0, src = 0;
    int32_t minCol = runs[0].first, maxCol = runs[0].last;
    for (int32_t k = 0; k < count; ++k) {
        const IroiRun& run = runs[k];
        const int64_t n = static_cast<int64_t>(run.last) - run.first + 1;
        const Wide cols = sumTo(run.last) - sumTo(static_cast<int64_t>(run.first) - 1);
        const Wide r = run.row;
        area += n;
        sc += cols;
        sr += r * n;
        scc += squaresTo(run.last) - squaresTo(static_cast<int64_t>(run.first) - 1);
        srr += r * r * n;
        src += r * cols;
        if (run.first < minCol) minCol = run.first;
        if (run.last > maxCol) maxCol = run.last;
    }
    m.area = static_cast<int64_t>(area);
    m.box = IroiBox{minCol, runs[0].row, maxCol, runs[count - 1].row};
    m.centroidCol = static_cast<double>(sc) / static_cast<double>(area);
    m.centroidRow = static_cast<double>(sr) / static_cast<double>(area);
    m.mu20 = centralMoment(area, sc, sc, scc);
    m.mu11 = centralMoment(area, sc, sr, src);
    m.mu02 = centralMoment(area, sr, sr, srr);
    *moments = m;
    return 0;
}

// ---- Statistics of a caller's image ----------------------------------------

namespace {

// Exact sums of integer pixels.
struct IntegerSums {
    uint64_t count, sum;
    unsigned __int128 squares;
    uint32_t min, max;
};

#if defined(__SSE2__)
// Sixteen bytes at a time: their sum by _mm_sad_epu8, their squares by
// pairs of products widened to 32 bits, min and max by byte lanes. The
// squares' 32-bit lanes take at most 2 * 2 * 255^2 per block: flushed to
// 64 bits every 4096 blocks, well before 2^31.
constexpr int32_t FLUSH_BLOCKS = 4096;

// Folds byte lanes of min and max into the sums' min and max.
void foldBytes(const uint8_t* mins, const uint8_t* maxs, int32_t lanes, IntegerSums* s) {
    for (int32_t l = 0; l < lanes; ++l) {
        if (mins[l] < s->min) s->min = mins[l];
        if (maxs[l] > s->max) s->max = maxs[l];
    }
}

// The bytes past the last whole block, one by one.
void sumTail(const uint8_t* p, int32_t k, int32_t n, IntegerSums* s) {
    for (; k < n; ++k) {
        const uint32_t v = p[k];
        s->sum += v;
        s->squares += v * v;
        if (v < s->min) s->min = v;
        if (v > s->max) s->max = v;
    }
}

void sumBytesNarrow(const uint8_t* p, int32_t n, IntegerSums* s) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero, minV = _mm_set1_epi8(static_cast<char>(0xff)), maxV = zero;
    uint64_t squares = 0;
    int32_t k = 0;
    while (k + 16 <= n) {
        __m128i sq = zero;
        const int32_t stop = n - 16 < k + 16 * (FLUSH_BLOCKS - 1) ? n - 16 : k + 16 * (FLUSH_BLOCKS - 1);
        for (; k <= stop; k += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
            sum = _mm_add_epi64(sum, _mm_sad_epu8(v, zero));
            minV = _mm_min_epu8(minV, v);
            maxV = _mm_max_epu8(maxV, v);
            const __m128i lo = _mm_unpacklo_epi8(v, zero), hi = _mm_unpackhi_epi8(v, zero);
            sq = _mm_add_epi32(sq, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
        }
        uint32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sq);
        squares += static_cast<uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
    }
    uint64_t sums[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), sum);
    s->sum += sums[0] + sums[1];
    s->squares += squares;
    if (k > 0) {
        uint8_t mins[16], maxs[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mins), minV);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(maxs), maxV);
        foldBytes(mins, maxs, 16, s);
    }
    sumTail(p, k, n, s);
}
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define IROI_HAVE_WIDE_SUMS 1
// The same on 32 bytes, for processors that have AVX2.
__attribute__((target("avx2"))) void sumBytesWide(const uint8_t* p, int32_t n, IntegerSums* s) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i sum = zero, minV = _mm256_set1_epi8(static_cast<char>(0xff)), maxV = zero;
    uint64_t squares = 0;
    int32_t k = 0;
    while (k + 32 <= n) {
        __m256i sq = zero;
        const int32_t stop = n - 32 < k + 32 * (FLUSH_BLOCKS - 1) ? n - 32 : k + 32 * (FLUSH_BLOCKS - 1);
        for (; k <= stop; k += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(v, zero));
            minV = _mm256_min_epu8(minV, v);
            maxV = _mm256_max_epu8(maxV, v);
            const __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
            sq = _mm256_add_epi32(sq, _mm256_add_epi32(_mm256_madd_epi16(lo, lo), _mm256_madd_epi16(hi, hi)));
        }
        uint32_t lanes[8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), sq);
        for (uint32_t lane : lanes) squares += lane;
    }
    uint64_t sums[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), sum);
    s->sum += sums[0] + sums[1] + sums[2] + sums[3];
    s->squares += squares;
    if (k > 0) {
        uint8_t mins[32], maxs[32];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(mins), minV);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(maxs), maxV);
        foldBytes(mins, maxs, 32, s);
    }
    // Fewer than 32 bytes left: sixteen at a time, then one by one.
    sumBytesNarrow(p + k, n - k, s);
}
#endif

template <typename T> inline T pixelAt(const unsigned char* line, int32_t k) {
    T v;
    memcpy(&v, line + static_cast<ptrdiff_t>(k) * static_cast<ptrdiff_t>(sizeof(T)), sizeof(T));
    return v;
}

template <typename T> void sumIntegers(const unsigned char* p, int32_t n, IntegerSums* s) {
    uint64_t sum = 0, squares = 0; // n < 2^31 pixels below 2^16: both fit
    uint32_t lo = s->min, hi = s->max;
    for (int32_t k = 0; k < n; ++k) {
        const uint32_t v = pixelAt<T>(p, k);
        sum += v;
        squares += static_cast<uint64_t>(v) * v;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    s->sum += sum;
    s->squares += squares;
    s->min = lo;
    s->max = hi;
}

template <typename T> void sumRun(const unsigned char* p, int32_t n, IntegerSums* s) { sumIntegers<T>(p, n, s); }
#if defined(__SSE2__)
// Asked per run: the dispatch settles its answer once per process.
template <> void sumRun<uint8_t>(const unsigned char* p, int32_t n, IntegerSums* s) {
#if defined(IROI_HAVE_WIDE_SUMS)
    if (platformCpuUses(PLATFORM_CPU_AVX2)) {
        sumBytesWide(p, n, s);
        return;
    }
#endif
    sumBytesNarrow(p, n, s);
}
#endif

// The bytes of run k of an image.
template <typename T> inline const unsigned char* runStart(const unsigned char* pixels, int32_t stride, const IroiRun& run) {
    return pixels + static_cast<ptrdiff_t>(run.row) * stride + static_cast<ptrdiff_t>(run.first) * static_cast<ptrdiff_t>(sizeof(T));
}

// Each run of a region starts on a page of its own (a row of an image is
// usually as long as a page or longer), where no prefetcher has seen a
// stream yet: the next run's first lines are asked for while this one is
// summed.
constexpr int32_t PREFETCH_BYTES = 1024;

template <typename T> inline void prefetchRun(const unsigned char* p, int32_t n) {
#if defined(__GNUC__)
    const int32_t bytes = n * static_cast<int32_t>(sizeof(T)) < PREFETCH_BYTES ? n * static_cast<int32_t>(sizeof(T)) : PREFETCH_BYTES;
    for (int32_t b = 0; b < bytes; b += 64) __builtin_prefetch(p + b);
#else
    (void)p, (void)n;
#endif
}

template <typename T> IroiStats integerStats(const IroiRegion* region, const unsigned char* pixels, int32_t stride) {
    IntegerSums s = {0, 0, 0, UINT32_MAX, 0};
    const IroiRun* runs = region->held.runs;
    const int32_t count = region->held.count;
    for (int32_t k = 0; k < count; ++k) {
        const IroiRun& run = runs[k];
        const int32_t n = run.last - run.first + 1;
        if (k + 1 < count) prefetchRun<T>(runStart<T>(pixels, stride, runs[k + 1]), runs[k + 1].last - runs[k + 1].first + 1);
        sumRun<T>(runStart<T>(pixels, stride, run), n, &s);
        s.count += static_cast<uint64_t>(n);
    }
    IroiStats st;
    st.count = static_cast<int64_t>(s.count);
    st.nanCount = 0;
    st.sum = static_cast<double>(s.sum);
    if (s.count == 0) {
        st.min = st.max = st.mean = st.variance = NAN;
        return st;
    }
    st.min = s.min;
    st.max = s.max;
    st.mean = static_cast<double>(s.sum) / static_cast<double>(s.count);
    // (n * sum of squares - sum^2) / n^2: exact numerator, one rounding.
    const unsigned __int128 n = s.count, numerator = n * s.squares - static_cast<unsigned __int128>(s.sum) * s.sum;
    st.variance = static_cast<double>(numerator) / (static_cast<double>(s.count) * static_cast<double>(s.count));
    return st;
}

// Float pixels: sums in double of the values less a shift (the first
// pixel counted), which keeps the variance from cancelling; NaN apart.
IroiStats floatStats(const IroiRegion* region, const unsigned char* pixels, int32_t stride) {
    int64_t count = 0, nans = 0;
    double sum = 0, squares = 0, lo = INFINITY, hi = -INFINITY, shift = 0;
    bool shifted = false;
    const IroiRun* runs = region->held.runs;
    const int32_t runCount = region->held.count;
    for (int32_t k = 0; k < runCount; ++k) {
        const IroiRun& run = runs[k];
        const unsigned char* line = pixels + static_cast<ptrdiff_t>(run.row) * stride;
        if (k + 1 < runCount) prefetchRun<float>(runStart<float>(pixels, stride, runs[k + 1]), runs[k + 1].last - runs[k + 1].first + 1);
        for (int32_t j = run.first; j <= run.last; ++j) {
            const float v = pixelAt<float>(line, j);
            if (v != v) {
                ++nans;
                continue;
            }
            const double d = v;
            if (!shifted) shift = d, shifted = true;
            const double e = d - shift;
            sum += e;
            squares += e * e;
            lo = d < lo ? d : lo;
            hi = d > hi ? d : hi;
            ++count;
        }
    }
    IroiStats st;
    st.count = count;
    st.nanCount = nans;
    if (count == 0) {
        st.sum = 0;
        st.min = st.max = st.mean = st.variance = NAN;
        return st;
    }
    const double n = static_cast<double>(count), meanShifted = sum / n;
    st.sum = sum + shift * n;
    st.min = lo;
    st.max = hi;
    st.mean = shift + meanShifted;
    const double variance = squares / n - meanShifted * meanShifted;
    st.variance = variance > 0 ? variance : 0;
    return st;
}

int32_t pixelBytes(int32_t type) {
    switch (type) {
        case IROI_PIXEL_U8: return 1;
        case IROI_PIXEL_U16: return 2;
        case IROI_PIXEL_F32: return 4;
        default: return 0;
    }
}

} // namespace

int32_t iroiRegionStats(const IroiRegion* region, const void* pixels, int32_t stride, int32_t type, IroiStats* stats) {
    if (region == nullptr || pixels == nullptr || stats == nullptr) return ERR_NULL_ARGUMENT;
    const int32_t bytes = pixelBytes(type);
    if (bytes == 0) return ERR_REGION_BAD_PIXEL_TYPE;
    if (stride < static_cast<int64_t>(region->width) * bytes) return ERR_REGION_BAD_STRIDE;
    const unsigned char* p = static_cast<const unsigned char*>(pixels);
    switch (type) {
        case IROI_PIXEL_U8: *stats = integerStats<uint8_t>(region, p, stride); break;
        case IROI_PIXEL_U16: *stats = integerStats<uint16_t>(region, p, stride); break;
        default: *stats = floatStats(region, p, stride); break;
    }
    return 0;
}
