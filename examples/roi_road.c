// SPDX-License-Identifier: Apache-2.0
/* The ROI road: make a mask, describe a region with one shape of each kind
 * (a hole cut out of a plate, an ellipse, a ring sector, a triangle), draw
 * it, read the mask and its bounding box, and release the mask. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mvsupport.h"

#define WIDTH 60
#define HEIGHT 22
#define SHAPE_COUNT 6

/* Record k, cleared, with its kind and mode: the rest is per kind. */
static IroiShape* shape(IroiShapeList* list, int32_t k, int32_t kind, int32_t mode) {
    IroiShape* record = iroiShapeAt(list, k); /* never list->shapes[k] for k > 0 */
    memset(record, 0, sizeof *record);
    record->kind = kind;
    record->mode = mode;
    return record;
}

static void describe(IroiShapeList* list) {
    IroiShape* s;
    IroiPolygonParams* triangle;

    list->count = SHAPE_COUNT;
    /* a plate turned 10 degrees clockwise on the display... */
    s = shape(list, 0, IROI_SHAPE_RECT, IROI_INCLUDE);
    s->params.rect.centerCol = 12.0f;
    s->params.rect.centerRow = 10.0f;
    s->params.rect.rectWidth = 20.0f;
    s->params.rect.rectHeight = 14.0f;
    s->params.rect.rotation = 10.0f;
    /* ...with a round hole: later shapes overwrite earlier ones */
    s = shape(list, 1, IROI_SHAPE_CIRCLE, IROI_EXCLUDE);
    s->params.circle.centerCol = 12.0f;
    s->params.circle.centerRow = 10.0f;
    s->params.circle.radius = 3.5f;
    s = shape(list, 2, IROI_SHAPE_ELLIPSE, IROI_INCLUDE);
    s->params.ellipse.centerCol = 32.0f;
    s->params.ellipse.centerRow = 6.0f;
    s->params.ellipse.radiusX = 7.0f;
    s->params.ellipse.radiusY = 3.0f;
    s->params.ellipse.rotation = -20.0f;
    /* the upper half of a ring: angles clockwise from +column, rows grow down */
    s = shape(list, 3, IROI_SHAPE_SECTOR, IROI_INCLUDE);
    s->params.sector.centerCol = 32.0f;
    s->params.sector.centerRow = 19.0f;
    s->params.sector.innerRadius = 3.0f;
    s->params.sector.outerRadius = 7.0f;
    s->params.sector.angle1 = 180.0f;
    s->params.sector.angle2 = 360.0f;
    /* the library appends copies of vertices 0 and 1 to the record */
    s = shape(list, 4, IROI_SHAPE_POLYGON, IROI_INCLUDE);
    triangle = &s->params.polygon;
    triangle->vertexCount = 3;
    triangle->vertices[0].x = 44.0f, triangle->vertices[0].y = 2.0f;
    triangle->vertices[1].x = 57.0f, triangle->vertices[1].y = 19.0f;
    triangle->vertices[2].x = 44.0f, triangle->vertices[2].y = 19.0f;
    /* a shape wholly outside the image draws nothing, but its window,
     * clamped into the image, still widens the box: here to (0, 0) */
    s = shape(list, 5, IROI_SHAPE_CIRCLE, IROI_EXCLUDE);
    s->params.circle.centerCol = -50.0f;
    s->params.circle.centerRow = -50.0f;
    s->params.circle.radius = 2.0f;
}

int main(void) {
    IroiSize size = {WIDTH, HEIGHT}; /* width first */
    IroiMask* mask = NULL;
    IroiResult result;
    IroiShapeList* list;
    int32_t status, row, col, set = 0;

    status = iroiCreate(&mask, &size);
    if (status != 0) {
        printf("iroiCreate: %d\n", (int)status);
        return 1;
    }
    /* any memory does for the list; it must stay writable */
    list = (IroiShapeList*)malloc(IROI_SHAPE_LIST_BYTES(SHAPE_COUNT));
    if (list == NULL) {
        printf("no memory for the shape list\n");
        iroiRelease(mask);
        return 1;
    }
    describe(list);

    status = iroiProcess(mask, list, &result);
    printf("iroiProcess: %d\n", (int)status);
    for (row = 0; row < result.image->height; ++row) {
        for (col = 0; col < result.image->width; ++col) {
            /* pixel (row, col) is byte row * W + col */
            int inside = result.image->pixels[row * result.image->width + col] == 255;
            set += inside;
            putchar(inside ? '#' : '.');
        }
        putchar('\n');
    }
    printf("pixels set: %d of %d\n", (int)set, WIDTH * HEIGHT);
    printf("box (both modes, clipped): columns %d..%d, rows %d..%d\n", (int)result.box->minCol,
           (int)result.box->maxCol, (int)result.box->minRow, (int)result.box->maxRow);
    printf("triangle closing copies: (%g, %g) (%g, %g)\n", iroiShapeAt(list, 4)->params.polygon.vertices[3].x,
           iroiShapeAt(list, 4)->params.polygon.vertices[3].y, iroiShapeAt(list, 4)->params.polygon.vertices[4].x,
           iroiShapeAt(list, 4)->params.polygon.vertices[4].y);

    /* result.box and result.image point into the mask: read them first */
    printf("iroiRelease: %d\n", (int)iroiRelease(mask));
    free(list);
    return status == 0 ? 0 : 1;
}
