// SPDX-License-Identifier: Apache-2.0
// The tool's exit codes, as documented in its help text.
#pragma once

namespace mvroi {

constexpr int EXIT_OK = 0;
constexpr int EXIT_FAILED = 1;    // the library or the file system failed
constexpr int EXIT_BAD_INPUT = 2; // usage, unreadable or invalid input
constexpr int EXIT_NOT_EXACT = 3; // a shape cannot be carried exactly to the image

} // namespace mvroi
