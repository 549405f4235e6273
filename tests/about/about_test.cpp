// SPDX-License-Identifier: Apache-2.0
// The library's version and result texts, through the exports as users
// reach them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "mvsupport.h"

namespace {

TEST(About, VersionIsTheHeadersOfTheSameBuild) {
    EXPECT_EQ(mvsupportVersion(), MVSUPPORT_VERSION);
    EXPECT_EQ(mvsupportVersion(),
              MVSUPPORT_VERSION_MAJOR * 10000 + MVSUPPORT_VERSION_MINOR * 100 + MVSUPPORT_VERSION_PATCH);
}

// The exact texts are part of the interface: logs and tools quote them.
struct Case {
    int32_t code;
    const char* text;
};
constexpr Case kCases[] = {
    {MV_OK, "success"},
    {1, "a frame on the way has no parameters yet"},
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

TEST(About, EveryDocumentedCodeHasItsOwnText) {
    std::set<std::string> seen;
    for (const Case& c : kCases) {
        const char* text = mvsupportResultText(c.code);
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_STREQ(text, c.text) << c.code;
        EXPECT_EQ(text, mvsupportResultText(c.code)) << "a static text, the same each call";
        EXPECT_TRUE(seen.insert(text).second) << "two codes share: " << text;
    }
}

TEST(About, EveryCodeOfTheHeadersEnumIsKnown) {
    const int32_t header[] = {HEADER_CODES};
    ASSERT_GE(sizeof header / sizeof header[0], 15u);
    for (int32_t code : header) {
        EXPECT_STRNE(mvsupportResultText(code), kUnknown) << code;
        bool listed = false;
        for (const Case& c : kCases) listed = listed || c.code == code;
        EXPECT_TRUE(listed) << code << ": add its text to the table above";
    }
}

TEST(About, AnyOtherCodeGetsTheOneFixedText) {
    const char* unknown = mvsupportResultText(-2);
    ASSERT_STREQ(unknown, kUnknown);
    const int32_t others[] = {2, -2, 3, -1000, -1106, -1108, -1112, -1200, -1212, -3000, -3004,
                              INT32_MAX, INT32_MIN, 100, -100};
    for (int32_t code : others) EXPECT_EQ(mvsupportResultText(code), unknown) << code;
}

}  // namespace
