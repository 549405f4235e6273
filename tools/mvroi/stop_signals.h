// SPDX-License-Identifier: Apache-2.0
// Stopping cleanly when asked to: SIGINT, SIGTERM and SIGHUP are taken by
// one thread of their own, which removes the run's temporary files and
// exits with 128 + the signal (outputs already committed stay). A closed
// output pipe is not a signal here but a write error (EPIPE), which the run
// turns into the same exit, 128 + SIGPIPE.
#pragma once

namespace mvroi {

// Call first in main, before any other thread starts: the signals are
// blocked in every thread made after it and waited for by the watcher.
void watchStopSignals();

// The exit code of a run whose standard output was closed by its reader.
int closedPipeExit();

// Whether fd is a pipe or socket whose reading end has been closed.
bool readerGone(int fd);

} // namespace mvroi
