// SPDX-License-Identifier: Apache-2.0
#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <map>
#include <set>
#include <tuple>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mvroi {

namespace {

// As many symlinks as the kernel follows in one path.
constexpr int MAX_SYMLINK_HOPS = 40;
constexpr size_t SINK_BUFFER_BYTES = size_t{1} << 20;

std::string baseOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool refuse(std::string* error, const std::string& name, const std::string& why) {
    *error = name + ": " + why;
    return false;
}

bool writeAll(int fd, const uint8_t* data, size_t bytes, int* error) {
    while (bytes > 0) {
        ssize_t put = ::write(fd, data, bytes);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) {
            *error = errno;
            return false;
        }
        data += put;
        bytes -= static_cast<size_t>(put);
    }
    return true;
}

bool describeExisting(const std::string& name, const std::string& path, OutputTarget* out, std::string* error) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return refuse(error, name, std::string("cannot write: ") + std::strerror(errno));
    out->path = path;
    out->exists = true;
    out->device = info.st_dev;
    out->inode = info.st_ino;
    out->mode = info.st_mode & 07777;
    out->owner = info.st_uid;
    out->group = info.st_gid;
    if (S_ISREG(info.st_mode)) out->kind = OUTPUT_REPLACE;
    else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) out->kind = OUTPUT_IN_PLACE;
    else if (S_ISDIR(info.st_mode)) return refuse(error, name, std::string("cannot write: ") + std::strerror(EISDIR));
    else return refuse(error, name, "cannot write: not a regular file, a FIFO or a character device");
    return true;
}

bool describeNew(const std::string& name, const std::string& path, OutputTarget* out, std::string* error) {
    std::string folder = folderOf(path);
    struct stat info;
    int why = stat(folder.c_str(), &info) != 0 ? errno : S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
    if (why != 0) return refuse(error, name, "cannot create a file in " + folder + ": " + std::strerror(why));
    out->path = path;
    out->exists = false;
    out->kind = OUTPUT_REPLACE;
    out->device = info.st_dev;
    out->inode = info.st_ino;
    out->newName = baseOf(path);
    return true;
}

// The target's name as the temporary's stem, cut so that ".STEM.XXXXXX"
// fits in one file name however long the target's is (at a character's
// start, so a UTF-8 name stays readable).
std::string temporaryStem(const std::string& base) {
    constexpr size_t room = NAME_MAX - std::strlen("..XXXXXX");
    if (base.size() <= room) return base;
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
    return base.substr(0, cut);
}

} // namespace

std::string folderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool resolveOutput(const std::string& name, OutputTarget* out, std::string* error) {
    *out = OutputTarget{};
    out->name = name;
    if (name.empty()) return refuse(error, "\"\"", "an empty file name");
    if (name == "-") {
        struct stat info;
        out->kind = OUTPUT_STANDARD;
        out->path = "-";
        if (fstat(1, &info) == 0) out->device = info.st_dev, out->inode = info.st_ino;
        return true;
    }
    std::string path = name;
    for (int hops = 0;; ++hops) {
        struct stat link;
        if (lstat(path.c_str(), &link) != 0) {
            if (errno != ENOENT) return refuse(error, name, std::string("cannot write: ") + std::strerror(errno));
            return describeNew(name, path, out, error); // a dangling symlink creates its target
        }
        if (!S_ISLNK(link.st_mode)) return describeExisting(name, path, out, error);
        if (hops == MAX_SYMLINK_HOPS) return refuse(error, name, std::string("cannot write: ") + std::strerror(ELOOP));
        char target[PATH_MAX];
        ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) return refuse(error, name, std::string("cannot write: ") + std::strerror(errno));
        std::string next(target, static_cast<size_t>(length));
        path = next[0] == '/' ? next : folderOf(path) + "/" + next;
    }
}

bool sameOutput(const OutputTarget& a, const OutputTarget& b) {
    return a.exists == b.exists && a.device == b.device && a.inode == b.inode && a.newName == b.newName &&
           (a.kind == OUTPUT_STANDARD) == (b.kind == OUTPUT_STANDARD);
}

bool ByteSink::write(const void* data, size_t bytes) {
    if (error != 0) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    std::vector<uint8_t>* into = fd >= 0 ? &buffer : memory;
    into->insert(into->end(), p, p + bytes);
    if (fd >= 0 && buffer.size() >= SINK_BUFFER_BYTES) flush();
    return error == 0;
}

void ByteSink::flush() {
    if (fd >= 0 && error == 0) writeAll(fd, buffer.data(), buffer.size(), &error);
    buffer.clear();
}

namespace {

std::once_flag umaskRead;
mode_t plainCreateMode = 0;

// Every temporary this process has made and not yet renamed or removed, so
// that a stop signal can take them all away. A temporary is created and
// listed as one step as far as leaving is concerned: leaving waits for the
// creations under way, and after it none begins. Commits hold the lock, so
// a signal lands before or after a commit's renames, never among them.
struct Temporaries {
    std::recursive_mutex mutex; // a commit abandons outputs while it holds it
    std::condition_variable_any created;
    std::set<std::string> paths;
    int creating = 0;
    bool leaving = false;
};

Temporaries& temporaries() {
    static Temporaries* all = new Temporaries; // never destroyed: a signal may come during exit
    return *all;
}

// False when the process is leaving: no temporary may be made any more.
bool beginCreating() {
    Temporaries& t = temporaries();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    if (t.leaving) return false;
    ++t.creating;
    return true;
}

void endCreating(const std::string& path) {
    Temporaries& t = temporaries();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    if (!path.empty()) t.paths.insert(path);
    --t.creating;
    t.created.notify_all();
}

void forget(const std::string& path) {
    Temporaries& t = temporaries();
    std::lock_guard<std::recursive_mutex> lock(t.mutex);
    t.paths.erase(path);
}

} // namespace

std::timed_mutex& standardOutputLock() {
    static std::timed_mutex* lock = new std::timed_mutex;
    return *lock;
}

void leaveOnSignal(int signal) {
    Temporaries& t = temporaries();
    std::unique_lock<std::recursive_mutex> lock(t.mutex);
    t.leaving = true;
    t.created.wait(lock, [&t] { return t.creating == 0; });
    for (const std::string& path : t.paths) unlink(path.c_str());
    // A record being written is let finish, unless its reader has stopped reading.
    bool whole = standardOutputLock().try_lock_for(std::chrono::seconds(1));
    (void)whole;
    _exit(128 + signal);
}

mode_t newFileMode() {
    std::call_once(umaskRead, [] {
        mode_t mask = umask(0);
        umask(mask);
        plainCreateMode = static_cast<mode_t>(0666 & ~mask);
    });
    return plainCreateMode;
}

bool beginOutput(const OutputTarget& target, PendingOutput* out, ByteSink* sink, std::string* error) {
    out->target = target;
    out->state = PendingOutput::WRITING;
    *sink = ByteSink{};
    if (target.kind != OUTPUT_REPLACE) {
        sink->memory = &out->bytes;
        return true;
    }
    // A hidden name in the target's folder, so the final rename stays on one file system.
    std::string pattern = folderOf(target.path) + "/." + temporaryStem(baseOf(target.path)) + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!beginCreating()) return refuse(error, target.name, "the run is stopping");
    int fd = mkostemp(buffer.data(), O_CLOEXEC);
    int why = errno;
    endCreating(fd < 0 ? std::string() : std::string(buffer.data()));
    if (fd < 0)
        return refuse(error, target.name,
                      "cannot create a file in " + folderOf(target.path) + ": " + std::strerror(why));
    out->temporary = buffer.data();
    out->fd = fd;
    // mkstemp makes the file private; give it the mode (and owner) the target has, or a plain create's.
    if (fchmod(fd, target.exists ? target.mode : newFileMode()) != 0 ||
        (target.exists && geteuid() == 0 && fchown(fd, target.owner, target.group) != 0)) {
        std::string why = std::strerror(errno);
        abandonOutput(out);
        return refuse(error, target.name, "cannot give the new file the old one's mode: " + why);
    }
    sink->fd = fd;
    return true;
}

bool finishOutput(PendingOutput* out, ByteSink& sink, bool durable, std::string* error) {
    sink.flush();
    int why = sink.error;
    if (out->fd >= 0) {
        if (why == 0 && durable && fsync(out->fd) != 0) why = errno;
        // Not durable yet, but on its way: the writeback starts now, so the
        // one sync at the end has little left to wait for.
        if (why == 0 && !durable) sync_file_range(out->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (close(out->fd) != 0 && why == 0) why = errno;
        out->fd = -1;
    }
    if (why != 0) {
        abandonOutput(out);
        return refuse(error, out->target.name, std::string("cannot write: ") + std::strerror(why));
    }
    out->state = PendingOutput::WRITTEN;
    return true;
}

void abandonOutput(PendingOutput* out) {
    if (out->fd >= 0) close(out->fd);
    out->fd = -1;
    if (!out->temporary.empty() && out->state != PendingOutput::PLACED) unlink(out->temporary.c_str());
    if (!out->temporary.empty()) forget(out->temporary);
    out->temporary.clear();
    out->bytes.clear();
}

namespace {

// Takes one committed output back; false when its old content is gone.
bool undo(PendingOutput* o) {
    const char* path = o->target.path.c_str();
    if (o->state == PendingOutput::SWAPPED) {
        if (renameat2(AT_FDCWD, o->temporary.c_str(), AT_FDCWD, path, RENAME_EXCHANGE) != 0) {
            o->state = PendingOutput::PLACED; // the old content stays under the temporary name
            return false;
        }
        unlink(o->temporary.c_str());
    } else if (o->state == PendingOutput::PLACED && !o->target.exists) {
        if (unlink(path) != 0) return false;
    } else if (o->state == PendingOutput::PLACED) {
        return false;
    }
    o->temporary.clear();
    return true;
}

// Gives one written temporary file its target's name, keeping the old file
// under the temporary name where the file system can swap the two.
bool place(PendingOutput* o) {
    const char* from = o->temporary.c_str();
    const char* to = o->target.path.c_str();
    if (!o->target.exists) {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
            o->state = PendingOutput::PLACED;
            o->temporary.clear();
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) return false;
    } else {
        if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
            o->state = PendingOutput::SWAPPED;
            return true;
        }
        if (errno != EINVAL && errno != ENOSYS) return false;
    }
    if (std::rename(from, to) != 0) return false;
    o->state = PendingOutput::PLACED;
    o->temporary.clear();
    return true;
}

// Opens an in-place target without waiting: a FIFO nobody reads is an
// error now, not a commit stuck halfway. Once open, writes may wait for the
// reader as usual.
bool openInPlace(PendingOutput* o, std::string* error) {
    if (o->target.kind == OUTPUT_STANDARD) {
        o->fd = 1;
        return true;
    }
    int fd = open(o->target.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int why = errno;
        return refuse(error, o->target.name,
                      why == ENXIO ? std::string("cannot write: no process reads this FIFO")
                                   : std::string("cannot write: ") + std::strerror(why));
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        std::string why = std::strerror(errno);
        close(fd);
        return refuse(error, o->target.name, "cannot write: " + why);
    }
    o->fd = fd;
    return true;
}

bool deliver(PendingOutput* o, int* why) {
    bool ok = writeAll(o->fd, o->bytes.data(), o->bytes.size(), why);
    if (o->fd != 1 && close(o->fd) != 0 && ok) {
        *why = errno;
        ok = false;
    }
    o->fd = -1;
    o->state = PendingOutput::PLACED;
    return ok;
}

void closeInPlace(std::vector<PendingOutput>* outputs) {
    for (PendingOutput& o : *outputs) {
        if (o.target.kind != OUTPUT_REPLACE && o.fd > 1) close(o.fd);
        if (o.target.kind != OUTPUT_REPLACE) o.fd = -1;
    }
}

// Two outputs that reach one file (a symlink beside its target, say):
// renaming both would leave one of them lost without a word.
bool sharedTarget(const std::vector<PendingOutput>& outputs, std::string* error) {
    std::map<std::tuple<bool, dev_t, ino_t, std::string>, const PendingOutput*> seen;
    for (const PendingOutput& o : outputs) {
        const OutputTarget& t = o.target;
        auto key = std::make_tuple(t.exists, t.device, t.inode, t.newName);
        auto [at, added] = seen.emplace(key, &o);
        if (!added) {
            refuse(error, at->second->target.name + " and " + t.name, "name the same file");
            return true;
        }
    }
    return false;
}

} // namespace

bool commitOutputs(std::vector<PendingOutput>* outputs, std::string* error) {
    std::lock_guard<std::recursive_mutex> lock(temporaries().mutex);
    if (sharedTarget(*outputs, error)) {
        for (PendingOutput& each : *outputs) abandonOutput(&each);
        *error += "; no output was changed";
        outputs->clear();
        return false;
    }
    // Whatever happens below, none of these is a temporary to remove at a
    // signal any more: each is renamed, removed, or old content kept on purpose.
    for (const PendingOutput& o : *outputs)
        if (!o.temporary.empty()) forget(o.temporary);
    std::vector<PendingOutput*> order;
    for (PendingOutput& o : *outputs)
        if (o.target.kind == OUTPUT_REPLACE) order.push_back(&o);
    for (PendingOutput& o : *outputs)
        if (o.target.kind != OUTPUT_REPLACE) {
            if (!openInPlace(&o, error)) {
                closeInPlace(outputs);
                for (PendingOutput& each : *outputs) abandonOutput(&each);
                *error += "; no output was changed";
                outputs->clear();
                return false;
            }
            order.push_back(&o);
        }
    size_t done = 0;
    int why = 0;
    for (; done < order.size(); ++done) {
        PendingOutput* o = order[done];
        bool ok = o->target.kind == OUTPUT_REPLACE ? place(o) : deliver(o, &why);
        if (o->target.kind == OUTPUT_REPLACE && !ok) why = errno;
        if (!ok) break;
    }
    if (done == order.size()) {
        for (PendingOutput* o : order)
            if (o->state == PendingOutput::SWAPPED) unlink(o->temporary.c_str()); // the old content
        outputs->clear();
        return true;
    }
    *error = order[done]->target.name + ": cannot write: " + std::strerror(why);
    std::string kept;
    for (size_t k = 0; k < done; ++k)
        if (!undo(order[k]))
            kept += (kept.empty() ? "" : ", ") + order[k]->target.name +
                    (order[k]->temporary.empty() ? "" : " (its old content is in " + order[k]->temporary + ")");
    closeInPlace(outputs);
    for (PendingOutput* o : order) abandonOutput(o);
    *error += kept.empty() ? "; no other output was changed" : "; already written and not put back: " + kept;
    outputs->clear();
    return false;
}

namespace {

bool syncFolderWith(const std::string& folder, int (*sync)(int fd), std::string* error) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || sync(fd) != 0) {
        *error = folder + ": cannot sync: " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

} // namespace

bool syncFileSystemOf(const std::string& folder, std::string* error) { return syncFolderWith(folder, syncfs, error); }

bool syncFolderEntries(const std::string& folder, std::string* error) { return syncFolderWith(folder, fsync, error); }

} // namespace mvroi
