// SPDX-License-Identifier: Apache-2.0
// libpng reports errors by longjmp: the one function that calls setjmp
// holds no object with a destructor, and everything it touches after the
// jump is either untouched since the setjmp or read through the state.
#include "png_io.h"

#include "inspection.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace mvroi {

namespace {

// Encodes pixel rows as a PNG into a ByteSink and decodes a PNG into a packed RGB Picture. When
// writing, writePng owns the libpng structs and a WriteState, encodeRows feeds the rows, and the
// callbacks find the sink and the message buffer through that state. A failed sink write becomes a
// libpng error, which jumps back into encodeRows and leaves writePng as false with the saved text.
constexpr int PROGRESS_ROWS = 1024;

struct WriteState {
    ByteSink* sink;
    char message[256];
};

// libpng requires that this never returns, hence the jump. The text is copied first, cut to 255
// characters, because the jump discards the frames it may live in.
void onError(png_structp png, png_const_charp message) {
    auto* state = static_cast<WriteState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, png_size_t bytes) {
    auto* state = static_cast<WriteState*>(png_get_io_ptr(png));
    if (!state->sink->write(data, bytes)) png_error(png, std::strerror(state->sink->error));
}

// Bytes may stay in the sink's buffer after a successful encode; finishOutput flushes them and
// catches a late write error.
void onFlush(png_structp) {}

bool encodeRows(png_structp png, png_infop info, const uint8_t* pixels, int width, int height, int channels,
                const PngSettings& settings, const RowProgress& progress) {
    // Returns 0 when armed; an error in any png_ call below comes back here with 1, while this
    // frame is still live.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, settings.level);
    png_set_compression_strategy(png, settings.strategy);
    png_write_info(png, info);
    size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
    for (int row = 0; row < height; ++row) {
        png_write_row(png, pixels + static_cast<size_t>(row) * stride);
        // A height of 2500 reports rows 0, 1024 and 2048; the full height is not reported.
        if (progress.report != nullptr && row % PROGRESS_ROWS == 0) progress.report(progress.context, row, height);
    }
    png_write_end(png, info);
    return true;
}

} // namespace

PngSettings maskPngSettings(int level) { return {level < 0 ? MASK_PNG_LEVEL : level, Z_RLE}; }

PngSettings overlayPngSettings(int level) { return {level < 0 ? OVERLAY_PNG_LEVEL : level, Z_DEFAULT_STRATEGY}; }

bool writePng(const uint8_t* pixels, int width, int height, int channels, const PngSettings& settings,
              ByteSink* sink, std::string* error, RowProgress progress) {
    WriteState state{sink, {0}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    // Covers a failure of either create call, since info stays null when png is null.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        *error = "cannot start a PNG: out of memory";
        return false;
    }
    png_set_write_fn(png, &state, onWrite, onFlush);
    bool ok = encodeRows(png, info, pixels, width, height, channels, settings, progress);
    png_destroy_write_struct(&png, &info);
    if (!ok) *error = std::string("cannot write: ") + state.message;
    return ok;
}

bool readPngRgb(const std::string& path, int width, int height, Picture* out, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    bool begun = path == "-" ? png_image_begin_read_from_stdio(&image, stdin) != 0
                             : png_image_begin_read_from_file(&image, path.c_str()) != 0;
    if (!begun) {
        *error = path + ": cannot read as PNG: " + image.message;
        return false;
    }
    if (image.width != static_cast<png_uint_32>(width) || image.height != static_cast<png_uint_32>(height)) {
        *error = path + ": picture is " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                 ", the inspection's image is " + std::to_string(width) + "x" + std::to_string(height);
        png_image_free(&image);
        return false;
    }
    // Set after the header is read, which fills in the file's own format; PNG_IMAGE_SIZE and the
    // conversion both depend on it.
    image.format = PNG_FORMAT_RGB;
    out->width = width;
    out->height = height;
    out->channels = 3;
    // The zeros matter: with no background given, libpng blends transparent pixels onto what the
    // buffer holds, so they come out over black.
    out->pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr)) {
        *error = path + ": cannot read as PNG: " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

} // namespace mvroi
