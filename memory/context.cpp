// SPDX-License-Identifier: Apache-2.0
#include "memory/context.h"

#include <stdlib.h>
#include <string.h>

MemContext* contextRegistry = nullptr;

namespace {

bool isAttached(const MemContext* context, uint32_t threadId) {
    for (int32_t k = 1; k < context->threadCount; ++k)
        if (context->threadIds[k] == threadId) return true;
    return false;
}

void registryAppend(MemContext* context) {
    MemContext** link = &contextRegistry;
    while (*link != nullptr) link = &(*link)->next;
    *link = context;
}

void registryUnlink(MemContext* context) {
    MemContext** link = &contextRegistry;
    while (*link != context) link = &(*link)->next;
    *link = context->next;
}

}  // namespace

MemContext* contextFind(uint32_t threadId) {
    // An attachment anywhere outranks ownership, so the first owned context
    // is only remembered while the walk looks for an attachment.
    MemContext* owned = nullptr;
    for (MemContext* c = contextRegistry; c != nullptr; c = c->next) {
        if (isAttached(c, threadId)) return c;
        if (owned == nullptr && c->threadIds[0] == threadId) owned = c;
    }
    return owned;
}

bool contextIsRegistered(const MemContext* context) {
    for (const MemContext* c = contextRegistry; c != nullptr; c = c->next)
        if (c == context) return true;
    return false;
}

MemContext* contextCreate(uint32_t threadId) {
    MemContext* context = static_cast<MemContext*>(malloc(sizeof(MemContext)));
    ArenaBlock* block = static_cast<ArenaBlock*>(malloc(sizeof(ArenaBlock)));
    if (context == nullptr || block == nullptr || arenaBlockInit(block) != 0) {
        free(block);
        free(context);
        return nullptr;
    }
    memset(context->threadIds, 0, sizeof context->threadIds);
    context->threadCount = 1;
    context->threadIds[0] = threadId;
    context->refCount = 1;
    context->firstBlock = block;
    context->next = nullptr;
    registryAppend(context);
    return context;
}

void contextDestroy(MemContext* context) {
    context->refCount = 0;
    arenaChainDestroy(context->firstBlock);
    registryUnlink(context);
    free(context);
}

bool contextAttach(MemContext* context, uint32_t threadId) {
    if (context->threadCount == CONTEXT_THREAD_SLOTS) return false;
    context->threadIds[context->threadCount] = threadId;
    context->threadCount += 1;
    return true;
}

void contextDetachFirst(uint32_t threadId) {
    for (MemContext* c = contextRegistry; c != nullptr; c = c->next) {
        for (int32_t k = 1; k < c->threadCount; ++k) {
            if (c->threadIds[k] != threadId) continue;
            memmove(&c->threadIds[k], &c->threadIds[k + 1],
                    sizeof(uint32_t) * static_cast<size_t>(c->threadCount - 1 - k));
            c->threadCount -= 1;
            return;
        }
    }
}
