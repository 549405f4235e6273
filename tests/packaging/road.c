// SPDX-License-Identifier: Apache-2.0
/* The road through all three families, as a C99 user writes it: memory
 * context, a frame under the image, a point of the frame carried to the
 * image, a rectangle there, the mask, everything given back. */
#include "mvsupport.h"

#include <stdio.h>
#include <string.h>

#define WIDTH 32
#define HEIGHT 24

static int fail(const char* what) {
    printf("road_c: %s\n", what);
    return 1;
}

int main(void) {
    IroiSize size = {WIDTH, HEIGHT};
    IroiMask* mask = NULL;
    IroiResult result;
    IroiShapeList* list;
    CordFrame* root = NULL;
    CordFrame* part;
    void* block;
    const float corner[2] = {4.0f, 6.0f};
    float at[2];
    int set = 0, k;

    if (kesMemInit(NULL, KES_MODE_ARENA) == NULL) return fail("kesMemInit");
    block = kesMalloc(cordCalc(2));
    if (block == NULL || cordInit(block, 2, &root) != 0) return fail("frame pool");
    part = cordChild(root);
    /* origin (10, 20), two frame units per pixel */
    if (part == NULL || cordUpdate(10.0f, 20.0f, 2.0f, 1.0f, 0.0f, 0.0f, part) != 0) return fail("frame");
    if (cordInvLookImage(corner, part, at) != 0) return fail("cordInvLookImage");
    if (at[0] != 12.0f || at[1] != 23.0f) return fail("point carried to the wrong place");

    list = (IroiShapeList*)kesMalloc((int32_t)IROI_SHAPE_LIST_BYTES(1));
    if (list == NULL) return fail("shape list");
    memset(list, 0, IROI_SHAPE_LIST_BYTES(1));
    list->count = 1;
    list->shapes[0].kind = IROI_SHAPE_RECT;
    list->shapes[0].mode = IROI_INCLUDE;
    list->shapes[0].params.rect.centerCol = at[0];
    list->shapes[0].params.rect.centerRow = at[1];
    list->shapes[0].params.rect.rectWidth = 4.0f;
    list->shapes[0].params.rect.rectHeight = 2.0f;

    if (iroiCreate(&mask, &size) != 0) return fail("iroiCreate");
    if (iroiProcess(mask, list, &result) != 0 || result.filled != 1) return fail("iroiProcess");
    for (k = 0; k < WIDTH * HEIGHT; ++k) set += result.image->pixels[k] == 255;
    /* rows 22..24 are clipped to the last row 23 */
    if (set != 10) return fail("wrong number of pixels set");
    if (result.box->minCol != 10 || result.box->minRow != 22 || result.box->maxCol != 14 ||
        result.box->maxRow != 23)
        return fail("wrong box");
    if (iroiRelease(mask) != 0) return fail("iroiRelease");

    if (kesFree(list) != 0 || kesFree(block) != 0) return fail("kesFree");
    if (kesMemRelease() != 0) return fail("kesMemRelease");
    printf("road_c: ok\n");
    return 0;
}
