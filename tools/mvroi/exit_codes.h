// SPDX-License-Identifier: Apache-2.0
// The tool's exit codes, as documented in its help text.
#pragma once

namespace mvroi {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;    // the library or the file system failed
constexpr int kExitBadInput = 2;   // usage, unreadable or invalid input
constexpr int kExitNotExact = 3;   // a shape cannot be carried exactly to the image

} // namespace mvroi
