// SPDX-License-Identifier: Apache-2.0
// PNG files in and out. Output goes to a temporary file beside its target
// and only takes the target's name once every output is complete, so a
// failed run leaves no partial file behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mvroi {

struct Picture {
    int width = 0;
    int height = 0;
    int channels = 0;            // 1 (grey) or 3 (RGB)
    std::vector<uint8_t> pixels; // rows top to bottom, no padding
};

// Reads any PNG as 8-bit RGB (grey, palette, alpha and 16-bit are converted).
bool readPngRgb(const std::string& path, Picture* out, std::string* error);

// A file being written under a temporary name.
struct PendingFile {
    std::string target;
    std::string temporary;
};

// Writes the picture to a fresh temporary file in the target's folder.
bool writePngPending(const std::string& target, const Picture& picture, PendingFile* out, std::string* error);

// Renames every pending file to its target; on the first failure removes
// what is left. Either way the pending list is emptied.
bool commitPending(std::vector<PendingFile>* files, std::string* error);
void discardPending(std::vector<PendingFile>* files);

} // namespace mvroi
