// SPDX-License-Identifier: Apache-2.0
// Region algebra: union, intersection, difference and exclusive or of two
// run lists, row by row in one pass over both. A row that only one list
// holds is copied whole or dropped; a row both hold is merged (union),
// its ends merged (exclusive or), or swept once across the ends of its
// runs (the others).
#include <string.h>

#include "roi/region.h"

// Whether a pixel is in the result, by whether it is in a and in b: bit
// (inA + 2 * inB) of the op's table.
static uint32_t opTable(int32_t op) {
    switch (op) {
        case IROI_UNION: return 0xe;        // 0111 read from bit 0: a, b, both
        case IROI_INTERSECTION: return 0x8; // both
        case IROI_DIFFERENCE: return 0x2;   // a alone
        default: return 0x6;                // IROI_XOR: a alone, b alone
    }
}

// One row both lists hold: the ends of their runs in column order, each
// flipping the membership of its list; the result's runs open and close
// where the table's answer changes, so they never touch.
static int32_t sweepRow(const IroiRun* a, int32_t na, const IroiRun* b, int32_t nb, uint32_t table, int32_t row,
                        IroiRun* out) {
    int32_t ka = 0, kb = 0, made = 0, start = 0;
    uint32_t inA = 0, inB = 0, on = 0;
    while (ka < na || kb < nb) {
        // The next end of each list: a run's first column, or the column
        // after its last (at most W, which fits).
        const int32_t pa = ka < na ? (inA ? a[ka].last + 1 : a[ka].first) : INT32_MAX;
        const int32_t pb = kb < nb ? (inB ? b[kb].last + 1 : b[kb].first) : INT32_MAX;
        const int32_t x = pa < pb ? pa : pb;
        if (pa == x) ka += inA, inA ^= 1;
        if (pb == x) kb += inB, inB ^= 1;
        const uint32_t now = (table >> (inA + 2 * inB)) & 1;
        if (now == on) continue;
        if (now) start = x;
        else out[made++] = IroiRun{row, start, x - 1};
        on = now;
    }
    return made;
}

// The end of the runs from k on whose row lies below `row`.
// The union of two rows, merged by first column: each run either reaches
// the last one made (and widens it) or starts a new one.
static int32_t unionRow(const IroiRun* a, int32_t na, const IroiRun* b, int32_t nb, int32_t row, IroiRun* out) {
    int32_t ka = 0, kb = 0, made = 0;
    while (ka < na || kb < nb) {
        const bool fromA = kb >= nb || (ka < na && a[ka].first <= b[kb].first);
        const IroiRun& next = fromA ? a[ka++] : b[kb++];
        if (made > 0 && next.first <= out[made - 1].last + 1) {
            if (next.last > out[made - 1].last) out[made - 1].last = next.last;
        } else {
            out[made++] = IroiRun{row, next.first, next.last};
        }
    }
    return made;
}

// End i of a row's runs: run i / 2's first column, or the column after its
// last for odd i.
static inline int32_t endAt(const IroiRun* runs, int32_t i) {
    const IroiRun& r = runs[i >> 1];
    const int32_t odd = i & 1;
    // A select of two loads, not a branch: odd and even ends alternate.
    return (odd != 0 ? r.last : r.first) + odd;
}

// The exclusive or of two rows: the ends of both in column order, an end
// both have cancelled; what is left opens and closes the result's runs.
// Written without branches on the columns (which no predictor guesses):
// a run is stored at every end and kept only where one closes.
int32_t iroiRowsXor(const IroiRun* a, int32_t na, const IroiRun* b, int32_t nb, int32_t row, IroiRun* out) {
    int32_t ia = 0, ib = 0, made = 0, start = 0;
    const int32_t ea = 2 * na, eb = 2 * nb;
    int32_t open = 0;
    while (ia < ea && ib < eb) {
        const int32_t va = endAt(a, ia), vb = endAt(b, ib);
        const int32_t x = va < vb ? va : vb, differ = va != vb;
        ia += va <= vb;
        ib += vb <= va;
        out[made] = IroiRun{row, start, x - 1};
        made += open & differ;
        start = differ & (open ^ 1) ? x : start;
        open ^= differ;
    }
    // The rest of one row: its ends alternate with those before.
    const IroiRun* rest = ia < ea ? a : b;
    int32_t i = ia < ea ? ia : ib;
    const int32_t end = ia < ea ? ea : eb;
    for (; i < end; ++i) {
        const int32_t x = endAt(rest, i);
        if (open) out[made++] = IroiRun{row, start, x - 1};
        else start = x;
        open ^= 1;
    }
    return made;
}

// One row both lists hold, by op.
static int32_t combineRow(const IroiRun* a, int32_t na, const IroiRun* b, int32_t nb, int32_t op, int32_t row,
                          IroiRun* out) {
    if (op == IROI_UNION) return unionRow(a, na, b, nb, row, out);
    if (op == IROI_XOR) return iroiRowsXor(a, na, b, nb, row, out);
    return sweepRow(a, na, b, nb, opTable(op), row, out);
}

static int32_t rowsBefore(const IroiRun* runs, int32_t n, int32_t k, int32_t row) {
    while (k < n && runs[k].row < row) ++k;
    return k;
}

static int32_t copyRuns(const IroiRun* from, int32_t n, IroiRun* to) {
    if (n > 0) memcpy(to, from, static_cast<size_t>(n) * sizeof(IroiRun));
    return n;
}

bool iroiCombineRuns(const IroiRun* a, int32_t na, const IroiRun* b, int32_t nb, int32_t op, IroiRunList* out,
                     int64_t limit) {
    // The result's ends are ends of a or b: at most na + nb runs, and no
    // more than the size holds; one more place for the run an exclusive or
    // stores before it knows whether it keeps it.
    const int64_t bound = static_cast<int64_t>(na) + nb, room = bound < limit + 1 ? bound : limit + 1;
    if (!iroiRunsReserve(out, room, limit + 1)) return false;
    const uint32_t table = opTable(op);
    const bool keepA = (table & 0x2) != 0, keepB = (table & 0x4) != 0;
    IroiRun* o = out->runs;
    int32_t made = 0, ka = 0, kb = 0;
    while (ka < na || kb < nb) {
        const int32_t rowA = ka < na ? a[ka].row : INT32_MAX, rowB = kb < nb ? b[kb].row : INT32_MAX;
        if (rowA != rowB) {
            // The rows of one list before the other's next row.
            if (rowA < rowB) {
                const int32_t end = rowsBefore(a, na, ka, rowB);
                if (keepA) made += copyRuns(a + ka, end - ka, o + made);
                ka = end;
            } else {
                const int32_t end = rowsBefore(b, nb, kb, rowA);
                if (keepB) made += copyRuns(b + kb, end - kb, o + made);
                kb = end;
            }
            continue;
        }
        const int32_t endA = rowsBefore(a, na, ka, rowA + 1), endB = rowsBefore(b, nb, kb, rowB + 1);
        made += combineRow(a + ka, endA - ka, b + kb, endB - kb, op, rowA, o + made);
        ka = endA;
        kb = endB;
    }
    out->count = made;
    return true;
}

static bool knownOp(int32_t op) {
    return op == IROI_UNION || op == IROI_INTERSECTION || op == IROI_DIFFERENCE || op == IROI_XOR;
}

int32_t iroiRegionCombine(IroiRegion* out, const IroiRegion* a, const IroiRegion* b, int32_t op) {
    if (out == nullptr || a == nullptr || b == nullptr) return ERR_NULL_ARGUMENT;
    if (!iroiRegionSameSize(out, a) || !iroiRegionSameSize(out, b)) return ERR_REGION_SIZE_MISMATCH;
    if (!knownOp(op)) return ERR_REGION_BAD_OP;
    // Built in out's work list, so that out may be a or b.
    IroiRunList* result = &out->work[0];
    if (!iroiCombineRuns(a->held.runs, a->held.count, b->held.runs, b->held.count, op, result, out->maxRuns))
        return ERR_REGION_NO_MEMORY;
    iroiRunsSwap(&out->held, result);
    return 0;
}
