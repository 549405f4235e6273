// SPDX-License-Identifier: Apache-2.0
/* A list of several shapes built and read the way the header documents:
 * IROI_SHAPE_LIST_BYTES for its size and iroiShapeAt for each record. The
 * same file is compiled as C99 -pedantic and as C++ with -Wold-style-cast
 * and -Warray-bounds as errors, and (gcc) run under -fsanitize=bounds-strict,
 * which stops at any indexing of shapes[] past its declared one element. */
#include "mvsupport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* void* converts by itself in C; C++ needs a cast, a new-style one here */
#ifdef __cplusplus
#  define AS_LIST(pointer) static_cast<IroiShapeList*>(pointer)
#  define AS_BYTES(pointer) static_cast<const unsigned char*>(pointer)
#else
#  define AS_LIST(pointer) (pointer)
#  define AS_BYTES(pointer) (pointer)
#endif

#define WIDTH 24
#define HEIGHT 12
#define SHAPES 3

static int failed(const char* what) {
    printf("shape_list_walk: %s\n", what);
    return 1;
}

static ptrdiff_t offset(const void* from, const void* to) {
    const unsigned char* start = AS_BYTES(from);
    const unsigned char* end = AS_BYTES(to);
    return end - start;
}

static uint8_t pixel(const IroiResult* result, int row, int col) {
    return result->image->pixels[row * WIDTH + col];
}

int main(void) {
    IroiShapeList* list = AS_LIST(malloc(IROI_SHAPE_LIST_BYTES(SHAPES)));
    IroiSize size = {WIDTH, HEIGHT};
    IroiMask* mask = NULL;
    IroiResult result;
    IroiPolygonParams* triangle;
    int32_t k;

    if (list == NULL) return failed("no memory");
    memset(list, 0, IROI_SHAPE_LIST_BYTES(SHAPES));
    list->count = SHAPES;
    for (k = 0; k < SHAPES; ++k) {
        /* records are IROI_SHAPE_BYTES apart, the first right after count */
        if (offset(list, iroiShapeAt(list, k)) != 4 + IROI_SHAPE_BYTES * k) return failed("record in the wrong place");
        iroiShapeAt(list, k)->mode = IROI_INCLUDE;
    }
    if (iroiShapeAt(list, 0) != &list->shapes[0]) return failed("record 0 is not shapes[0]");

    /* a bar over the left half, a hole in it, a triangle on the right */
    iroiShapeAt(list, 0)->kind = IROI_SHAPE_RECT;
    iroiShapeAt(list, 0)->params.rect.centerCol = 5.0f;
    iroiShapeAt(list, 0)->params.rect.centerRow = 5.0f;
    iroiShapeAt(list, 0)->params.rect.rectWidth = 10.0f;
    iroiShapeAt(list, 0)->params.rect.rectHeight = 8.0f;
    iroiShapeAt(list, 1)->kind = IROI_SHAPE_CIRCLE;
    iroiShapeAt(list, 1)->mode = IROI_EXCLUDE;
    iroiShapeAt(list, 1)->params.circle.centerCol = 5.0f;
    iroiShapeAt(list, 1)->params.circle.centerRow = 5.0f;
    iroiShapeAt(list, 1)->params.circle.radius = 1.0f;
    iroiShapeAt(list, 2)->kind = IROI_SHAPE_POLYGON;
    triangle = &iroiShapeAt(list, 2)->params.polygon;
    triangle->vertexCount = 3;
    triangle->vertices[0].x = 14.0f, triangle->vertices[0].y = 1.0f;
    triangle->vertices[1].x = 22.0f, triangle->vertices[1].y = 1.0f;
    triangle->vertices[2].x = 14.0f, triangle->vertices[2].y = 9.0f;

    if (iroiCreate(&mask, &size) != 0) return failed("iroiCreate");
    if (iroiProcess(mask, list, &result) != 0) return failed("iroiProcess");
    if (pixel(&result, 5, 2) != 255 || pixel(&result, 5, 5) != 0 || pixel(&result, 5, 6) != 0)
        return failed("rectangle or hole drawn wrongly");
    if (pixel(&result, 3, 16) != 255 || pixel(&result, 8, 21) != 0) return failed("triangle drawn wrongly");
    /* the library wrote the last record's closing copies where iroiShapeAt says it is */
    if (triangle->vertices[3].x != 14.0f || triangle->vertices[3].y != 1.0f || triangle->vertices[4].x != 22.0f)
        return failed("closing copies not in the third record");
    if (result.box->minCol != 0 || result.box->maxCol != 22) return failed("box");
    if (iroiRelease(mask) != 0) return failed("iroiRelease");
    free(list);
    printf("shape_list_walk: ok\n");
    return 0;
}
