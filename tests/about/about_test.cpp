// SPDX-License-Identifier: Apache-2.0
// The library's version and result texts, through the exports as users
// reach them.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "mvsupport.h"

namespace {

constexpr const char* kUnknown = "unknown result code";

TEST(About, VersionIsTheHeadersOfTheSameBuild) {
    EXPECT_EQ(mvsupportVersion(), MVSUPPORT_VERSION);
    EXPECT_EQ(mvsupportVersion(),
              MVSUPPORT_VERSION_MAJOR * 10000 + MVSUPPORT_VERSION_MINOR * 100 + MVSUPPORT_VERSION_PATCH);
}

// Every code the header's enum names (read from the header by the build),
// and the coordinate family's 1.
std::vector<int32_t> documentedCodes() {
    std::vector<int32_t> codes = {HEADER_CODES};
    codes.push_back(1);
    return codes;
}

TEST(About, EveryDocumentedCodeHasATextOfItsOwn) {
    const std::vector<int32_t> codes = documentedCodes();
    ASSERT_GE(codes.size(), 16u);
    std::set<std::string> seen;
    for (int32_t code : codes) {
        const char* text = mvsupportResultText(code);
        ASSERT_NE(text, nullptr) << code;
        EXPECT_STRNE(text, kUnknown) << code << ": the header names it, the table has no text for it";
        EXPECT_EQ(text, mvsupportResultText(code)) << "a static text, the same each call";
        EXPECT_TRUE(seen.insert(text).second) << "two codes share: " << text;
        const size_t length = std::strlen(text);
        ASSERT_GT(length, 0u) << code;
        for (size_t k = 0; k < length; ++k) {
            EXPECT_TRUE(text[k] >= 0x20 && text[k] < 0x7f) << code << ": one line of plain ASCII";
        }
    }
}

// Texts that the README, the Python tests and callers' logs quote.
TEST(About, QuotedTextsStayAsTheyAre) {
    EXPECT_STREQ(mvsupportResultText(MV_OK), "success");
    EXPECT_STREQ(mvsupportResultText(ERR_FREE_ORDER), "the pointer is not the newest allocation of its block");
    EXPECT_STREQ(mvsupportResultText(ERR_BAD_MASK_SIZE),
                 "mask size out of range: width and height from 1, (width + 8) * height up to 2147483647");
}

TEST(About, AnyOtherCodeGetsTheOneFixedText) {
    const char* unknown = mvsupportResultText(-2);
    ASSERT_STREQ(unknown, kUnknown);
    const int32_t others[] = {2, -2, 3, -1000, -1106, -1108, -1112, -1200, -1212, -3000, -3004,
                              INT32_MAX, INT32_MIN, 100, -100};
    for (int32_t code : others) EXPECT_EQ(mvsupportResultText(code), unknown) << code;
}

}  // namespace
