// SPDX-License-Identifier: Apache-2.0
// libpng's simplified interface: no setjmp/longjmp in our frames, errors
// come back as a message in the image record.
#include "png_io.h"

#include "inspection.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvroi {

namespace {

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A hidden name in the same folder, so the final rename stays on one file system.
bool openTemporary(const std::string& target, std::string* name, FILE** file, std::string* error) {
    std::string pattern = folderOf(target) + "/." + baseOf(target) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) {
        *error = target + ": cannot create a file in " + folderOf(target) + ": " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the mode a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    *name = buffer.data();
    *file = fdopen(fd, "wb");
    if (*file == nullptr) {
        *error = target + ": cannot write: " + std::strerror(errno);
        close(fd);
        unlink(name->c_str());
        return false;
    }
    return true;
}

} // namespace

bool readPngRgb(const std::string& path, Picture* out, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *error = path + ": cannot read as PNG: " + image.message;
        return false;
    }
    if (image.width > static_cast<png_uint_32>(MAX_IMAGE_SIDE) ||
        image.height > static_cast<png_uint_32>(MAX_IMAGE_SIDE)) {
        *error = path + ": picture larger than " + std::to_string(MAX_IMAGE_SIDE) + " pixels a side";
        png_image_free(&image);
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    out->width = static_cast<int>(image.width);
    out->height = static_cast<int>(image.height);
    out->channels = 3;
    out->pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr)) {
        *error = path + ": cannot read as PNG: " + image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

bool writePngPending(const std::string& target, const Picture& picture, PendingFile* out, std::string* error) {
    FILE* file = nullptr;
    if (!openTemporary(target, &out->temporary, &file, error)) return false;
    out->target = target;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = picture.channels == 1 ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB;
    bool written = png_image_write_to_stdio(&image, file, 0, picture.pixels.data(), 0, nullptr) != 0;
    std::string why = written ? std::string() : std::string(image.message);
    bool flushed = std::fflush(file) == 0 && fsync(fileno(file)) == 0;
    if (!flushed && written) why = std::strerror(errno);
    bool closed = std::fclose(file) == 0;
    if (!closed && written && flushed) why = std::strerror(errno);
    if (written && flushed && closed) return true;
    *error = target + ": cannot write: " + why;
    unlink(out->temporary.c_str());
    return false;
}

bool commitPending(std::vector<PendingFile>* files, std::string* error) {
    for (size_t k = 0; k < files->size(); ++k) {
        const PendingFile& f = (*files)[k];
        if (std::rename(f.temporary.c_str(), f.target.c_str()) != 0) {
            *error = f.target + ": cannot write: " + std::strerror(errno);
            files->erase(files->begin(), files->begin() + static_cast<std::ptrdiff_t>(k));
            discardPending(files);
            return false;
        }
    }
    files->clear();
    return true;
}

void discardPending(std::vector<PendingFile>* files) {
    for (const PendingFile& f : *files) unlink(f.temporary.c_str());
    files->clear();
}

} // namespace mvroi
