// SPDX-License-Identifier: Apache-2.0
// One English sentence per result code, for messages and logs. The table is
// data only: the families keep their codes and never call in here.
#include <stddef.h>

#include "mvsupport.h"

namespace {

struct ResultText {
    int32_t code;
    const char* text;
};

constexpr int32_t kNoParametersYet = 1;  // the coordinate family's "not yet placed"

constexpr ResultText kTexts[] = {
    {MV_OK, "success"},
    {kNoParametersYet, "a frame on the way has no parameters yet"},
    {ERR_FAILED, "failed: a bad count, a null pointer or no memory"},
    {ERR_NULL_ARGUMENT, "a required pointer is null"},
    {ERR_BAD_SIZE, "allocation size outside 1 to 134217728 bytes"},
    {ERR_BAD_MODE, "memory mode outside 0 to 2"},
    {ERR_NO_MEMORY, "a 128 MiB arena block could not be obtained"},
    {ERR_NO_CONTEXT, "the calling thread has no memory context"},
    {ERR_MEMORY_IN_USE, "the memory context still holds allocations"},
    {ERR_FREE_ORDER, "the pointer is not the newest allocation of its block"},
    {ERR_FOREIGN_POINTER, "the pointer lies in no block of the memory context"},
    {ERR_THREAD_TABLE_FULL, "the memory context already has 64 threads"},
    {ERR_BAD_CONTEXT, "the handle is not a registered memory context"},
    {ERR_SINGULAR_MATRIX, "the 3x3 matrix cannot be inverted"},
    {ERR_BAD_MASK_SIZE, "mask size out of range: width and height from 1, (width + 8) * height up to 2147483647"},
    {ERR_MASK_NO_MEMORY, "the mask or its pixels could not be allocated"},
};

constexpr const char* kUnknown = "unknown result code";

}  // namespace

extern "C" MVSUPPORT_API const char* mvsupportResultText(int32_t code) {
    for (const ResultText& entry : kTexts) {
        if (entry.code == code) return entry.text;
    }
    return kUnknown;
}
