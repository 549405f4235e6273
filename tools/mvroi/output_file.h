// SPDX-License-Identifier: Apache-2.0
// Output files as users expect them to behave.
//
// - "-" is standard output. FIFOs and character devices named directly or
//   through symlinks are written in place; nothing is created beside them
//   and no device node is ever replaced. They are opened without waiting
//   before any rename, so a FIFO without a reader fails the commit whole.
// - A regular file (or a name that does not exist yet) is written under a
//   temporary name in the folder of its final target, symlinks followed,
//   and takes the target's name only when the whole run succeeded. An
//   existing file keeps its mode (and, for root, its owner); a symlink
//   keeps pointing at the file it named.
// - Directories, block devices and sockets are refused.
//
// Committing several outputs is undoable until the last one: a replaced
// file is swapped with the new one (the old content waits under the
// temporary name), so a failed commit puts every earlier one back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace mvroi {

enum OutputKind {
    OUTPUT_STANDARD,   // standard output
    OUTPUT_IN_PLACE,   // FIFO or character device, written directly
    OUTPUT_REPLACE     // regular file, new or replaced through a temporary file
};

struct OutputTarget {
    std::string name;  // as the user gave it
    std::string path;  // where the bytes go: symlinks followed
    OutputKind kind = OUTPUT_REPLACE;
    bool exists = false;
    mode_t mode = 0;   // of the existing file
    uid_t owner = 0;
    gid_t group = 0;
    // Identity: the file's own, or for a new file its folder's and its name.
    dev_t device = 0;
    ino_t inode = 0;
    std::string newName;
};

// Looks at what the name refers to; refuses what cannot be written.
bool resolveOutput(const std::string& name, OutputTarget* out, std::string* error);
bool sameOutput(const OutputTarget& a, const OutputTarget& b);

// Something that takes bytes: a file descriptor (through a buffer, so a
// small PNG is one write) or memory.
struct ByteSink {
    int fd = -1;                // written when >= 0
    std::vector<uint8_t>* memory = nullptr;
    std::vector<uint8_t> buffer;
    int error = 0;              // errno of the first failed write

    bool write(const void* data, size_t bytes);
    void flush(); // a failure shows in error
};

// The mode a plain create gives a new file (0666 less the umask). Read
// once: the umask can only be read by setting it, which must not happen
// while other threads create files. Call it before starting threads.
mode_t newFileMode();

// One output on its way to its target.
struct PendingOutput {
    OutputTarget target;
    std::string temporary;      // OUTPUT_REPLACE: the file being written
    int fd = -1;
    std::vector<uint8_t> bytes; // in-place outputs: written at commit
    enum { WRITING, WRITTEN, SWAPPED, PLACED } state = WRITING;
};

// Opens the sink an output is written through.
bool beginOutput(const OutputTarget& target, PendingOutput* out, ByteSink* sink, std::string* error);
// Closes a fully written output; durable syncs the temporary file first.
bool finishOutput(PendingOutput* out, ByteSink& sink, bool durable, std::string* error);
// Removes what an output left (its temporary file), whatever its state short of committed.
void abandonOutput(PendingOutput* out);

// Gives every written output its target's name (in-place ones receive
// their bytes, last). On a failure puts back what was replaced, removes
// temporaries and says exactly what happened in *error.
bool commitOutputs(std::vector<PendingOutput>* outputs, std::string* error);

// Durability of many files in two steps instead of an fsync each: the
// data of everything written on the folder's file system, then the
// folder's entries once the files have their names.
bool syncFileSystemOf(const std::string& folder, std::string* error);
bool syncFolderEntries(const std::string& folder, std::string* error);

std::string folderOf(const std::string& path);

// Held by whoever writes records to standard output that must not be cut.
std::timed_mutex& standardOutputLock();

// Stops the process for a signal: removes every temporary file it made
// that has not taken its name (a commit under way finishes first), lets a
// record being written finish, and exits with 128 + signal.
[[noreturn]] void leaveOnSignal(int signal);

} // namespace mvroi
