/* SPDX-License-Identifier: Apache-2.0 */
/* The native side of the editor's browser tests, through the public header
 * only:
 *   web_reference digest SEED COUNT
 *     draws COUNT random shape lists (web/module/shape_lists.js makes the
 *     same lists in the page) and prints one FNV-1a digest over each list's
 *     size, result code, box and mask;
 *   web_reference time LIST WIDTH HEIGHT BATCHES
 *     times iroiProcess on the shape list in file LIST (the record bytes as
 *     the page holds them) and prints the median milliseconds of one call
 *     over BATCHES batches of ten calls. */
#include "mvsupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Mask sizes of the random lists: single pixels, odd and even sides. */
static const int32_t SIZES[][2] = {{1, 1}, {7, 5}, {64, 48}, {97, 61}, {160, 120}};
#define SIZE_COUNT 5
#define MAX_LIST_SHAPES 8
#define MAX_RANDOM_VERTICES 12
#define CALLS_PER_BATCH 10

static uint32_t nextRandom(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

/* A value in [low, low + span], a multiple of 1/256: every such value is a
 * float32, so the page makes the very same bits. */
static float randomValue(uint32_t* state, int32_t low, int32_t span) {
    uint32_t steps = (uint32_t)span * 256u + 1u;
    return (float)(int32_t)(nextRandom(state) % steps) / 256.0f + (float)low;
}

/* Lengths are now and then negative, to reach the degenerate shapes. */
static float randomLength(uint32_t* state, int32_t longest) {
    float length = randomValue(state, 0, longest);
    return nextRandom(state) % 32u == 0 ? -length : length;
}

static void randomShape(uint32_t* state, int32_t width, int32_t height, IroiShape* s) {
    int32_t longest = width > height ? width : height;
    memset(s, 0, sizeof *s);
    s->kind = (int32_t)(nextRandom(state) % 6u); /* 5: a kind the library skips */
    uint32_t mode = nextRandom(state) % 3u;
    s->mode = mode == 2u ? 7 : (int32_t)mode; /* 7: neither mode, drawn as include */
    if (s->kind == IROI_SHAPE_POLYGON) {
        int32_t n = 3 + (int32_t)(nextRandom(state) % (MAX_RANDOM_VERTICES - 2));
        s->params.polygon.vertexCount = n;
        for (int32_t k = 0; k < n; ++k) {
            s->params.polygon.vertices[k].x = randomValue(state, -20, width + 40);
            s->params.polygon.vertices[k].y = randomValue(state, -20, height + 40);
        }
        return;
    }
    /* Every other kind starts with its centre. */
    float* p = (float*)&s->params;
    p[0] = randomValue(state, -20, width + 40);
    p[1] = randomValue(state, -20, height + 40);
    switch (s->kind) {
    case IROI_SHAPE_RECT:
        s->params.rect.rectWidth = randomLength(state, longest);
        s->params.rect.rectHeight = randomLength(state, longest);
        s->params.rect.rotation = randomValue(state, -360, 720);
        s->params.rect.skewAngle = randomValue(state, -80, 160);
        break;
    case IROI_SHAPE_CIRCLE: s->params.circle.radius = randomLength(state, longest / 2 + 1); break;
    case IROI_SHAPE_ELLIPSE:
        s->params.ellipse.radiusX = randomLength(state, longest / 2 + 1);
        s->params.ellipse.radiusY = randomLength(state, longest / 2 + 1);
        s->params.ellipse.rotation = randomValue(state, -360, 720);
        break;
    case IROI_SHAPE_SECTOR:
        s->params.sector.innerRadius = randomLength(state, longest / 2 + 1);
        s->params.sector.outerRadius = s->params.sector.innerRadius + randomValue(state, 0, longest / 2 + 1);
        s->params.sector.angle1 = randomValue(state, -400, 800);
        s->params.sector.angle2 = randomValue(state, -400, 800);
        break;
    default: break; /* the unknown kind keeps its centre only */
    }
}

static uint32_t fnvBytes(uint32_t h, const void* bytes, size_t n) {
    const uint8_t* b = (const uint8_t*)bytes;
    for (size_t k = 0; k < n; ++k) h = (h ^ b[k]) * 16777619u;
    return h;
}

static uint32_t fnvInt(uint32_t h, int32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    return fnvBytes(h, b, 4);
}

static int digest(uint32_t seed, int32_t lists) {
    IroiMask* masks[SIZE_COUNT];
    IroiShapeList* list = (IroiShapeList*)malloc(IROI_SHAPE_LIST_BYTES(MAX_LIST_SHAPES));
    uint32_t state = seed != 0 ? seed : 1;
    uint32_t h = 2166136261u;
    if (list == NULL) return 1;
    for (int k = 0; k < SIZE_COUNT; ++k) {
        IroiSize size = {SIZES[k][0], SIZES[k][1]};
        if (iroiCreate(&masks[k], &size) != 0) return 1;
    }
    for (int32_t i = 0; i < lists; ++i) {
        int which = (int)(nextRandom(&state) % SIZE_COUNT);
        int32_t width = SIZES[which][0], height = SIZES[which][1];
        list->count = (int32_t)(nextRandom(&state) % (MAX_LIST_SHAPES + 1));
        for (int32_t k = 0; k < list->count; ++k) randomShape(&state, width, height, iroiShapeAt(list, k));
        IroiResult result;
        int32_t code = iroiProcess(masks[which], list, &result);
        h = fnvInt(fnvInt(fnvInt(h, width), height), code);
        h = fnvInt(fnvInt(fnvInt(fnvInt(h, result.box->minCol), result.box->minRow), result.box->maxCol),
                   result.box->maxRow);
        h = fnvBytes(h, result.image->pixels, (size_t)width * (size_t)height);
    }
    printf("digest %08x lists %d seed %u\n", h, lists, seed);
    for (int k = 0; k < SIZE_COUNT; ++k) iroiRelease(masks[k]);
    free(list);
    return 0;
}

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int compareDoubles(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static int timeList(const char* path, int32_t width, int32_t height, int32_t batches) {
    FILE* f = fopen(path, "rb");
    if (f == NULL) return 1;
    int32_t count = 0;
    if (fread(&count, 4, 1, f) != 1 || count < 0 || count > 10000) return 1;
    IroiShapeList* list = (IroiShapeList*)malloc(IROI_SHAPE_LIST_BYTES(count));
    double* times = (double*)malloc(sizeof(double) * (size_t)batches);
    IroiSize size = {width, height};
    IroiMask* mask = NULL;
    IroiResult result;
    if (list == NULL || times == NULL || iroiCreate(&mask, &size) != 0) return 1;
    list->count = count;
    if (fread(iroiShapeAt(list, 0), IROI_SHAPE_BYTES, (size_t)count, f) != (size_t)count) return 1;
    fclose(f);
    iroiProcess(mask, list, &result); /* the first call pages the image in */
    for (int32_t b = 0; b < batches; ++b) {
        double start = nowMs();
        for (int k = 0; k < CALLS_PER_BATCH; ++k) iroiProcess(mask, list, &result);
        times[b] = (nowMs() - start) / CALLS_PER_BATCH;
    }
    qsort(times, (size_t)batches, sizeof(double), compareDoubles);
    printf("iroiProcess %.4f ms\n", times[batches / 2]);
    iroiRelease(mask);
    free(list);
    free(times);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "digest") == 0)
        return digest((uint32_t)strtoul(argv[2], NULL, 10), (int32_t)atoi(argv[3]));
    if (argc == 6 && strcmp(argv[1], "time") == 0)
        return timeList(argv[2], (int32_t)atoi(argv[3]), (int32_t)atoi(argv[4]), (int32_t)atoi(argv[5]));
    fputs("usage: web_reference digest SEED COUNT | time LIST WIDTH HEIGHT BATCHES\n", stderr);
    return 2;
}
