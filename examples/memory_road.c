// SPDX-License-Identifier: Apache-2.0
/* The memory road: open a context, take a few scratch buffers, use them,
 * give them back newest first, and close the context. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "mvsupport.h"

#define BUFFER_COUNT 3

int main(void) {
    static const int32_t sizes[BUFFER_COUNT] = {100, 4096, 65536};
    unsigned char* buffers[BUFFER_COUNT];
    void* context = kesMemInit(NULL, KES_MODE_ARENA);
    int k;

    if (context == NULL) {
        printf("kesMemInit failed\n");
        return 1;
    }
    printf("kesMemInit(arena mode): context opened\n");

    for (k = 0; k < BUFFER_COUNT; ++k) {
        buffers[k] = (unsigned char*)kesMalloc(sizes[k]);
        if (buffers[k] == NULL) {
            printf("kesMalloc(%d) failed\n", (int)sizes[k]);
            return 1;
        }
        memset(buffers[k], 'a' + k, (size_t)sizes[k]);
        printf("kesMalloc(%d): 16-byte aligned: %s, %d bytes from the first buffer\n", (int)sizes[k],
               ((uintptr_t)buffers[k] % 16 == 0) ? "yes" : "no", (int)(buffers[k] - buffers[0]));
    }

    for (k = 0; k < BUFFER_COUNT; ++k) {
        int32_t i, intact = 1;
        for (i = 0; i < sizes[k]; ++i) intact = intact && buffers[k][i] == (unsigned char)('a' + k);
        printf("buffer %d of %d bytes reads back '%c': %s\n", k, (int)sizes[k], 'a' + k,
               intact ? "intact" : "CORRUPTED");
    }

    /* Oldest first is refused: the arena is a stack per block. */
    printf("kesFree(buffer 0) before the newer ones: %d\n", (int)kesFree(buffers[0]));

    for (k = BUFFER_COUNT - 1; k >= 0; --k)
        printf("kesFree(buffer %d): %d\n", k, (int)kesFree(buffers[k]));

    printf("kesMemRelease: %d\n", (int)kesMemRelease());
    printf("kesMemRelease again (no context left): %d\n", (int)kesMemRelease());
    return 0;
}
