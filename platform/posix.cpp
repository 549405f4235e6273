// SPDX-License-Identifier: Apache-2.0
// Thread identity and the process-wide lock on Linux.
#include "platform.h"

#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// gettid() is a system call; the id never changes for a thread, so each
// thread asks once. 0 is never a valid thread id and marks "not read yet".
__attribute__((tls_model("initial-exec"))) thread_local uint32_t cachedThreadId = 0;

pthread_once_t forkHookOnce = PTHREAD_ONCE_INIT;
pthread_mutex_t processLock = PTHREAD_MUTEX_INITIALIZER;

// A forked child's only thread is a new thread with its own id, but it
// inherits the forking thread's thread-local storage.
void forgetThreadIdInChild() { cachedThreadId = 0; }

void installForkHook() { pthread_atfork(nullptr, nullptr, forgetThreadIdInChild); }

}  // namespace

uint32_t platformThreadId() {
    if (cachedThreadId == 0) {
        pthread_once(&forkHookOnce, installForkHook);
        cachedThreadId = static_cast<uint32_t>(gettid());
    }
    return cachedThreadId;
}

void platformLock() { pthread_mutex_lock(&processLock); }

void platformUnlock() { pthread_mutex_unlock(&processLock); }
