// SPDX-License-Identifier: Apache-2.0
#include "stop_signals.h"

#include "output_file.h"

#include <csignal>
#include <thread>

#include <poll.h>
#include <pthread.h>

namespace mvroi {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    return set;
}

} // namespace

void watchStopSignals() {
    // Writes to a closed pipe fail with EPIPE instead of killing the process
    // with its temporaries still there.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        leaveOnSignal(signal);
    }).detach();
}

int closedPipeExit() { return 128 + SIGPIPE; }

bool readerGone(int fd) {
    pollfd watch{fd, POLLOUT, 0};
    return poll(&watch, 1, 0) == 1 && (watch.revents & POLLERR) != 0;
}

} // namespace mvroi
