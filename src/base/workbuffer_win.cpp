#include "base/workbuffer.h"

#include <windows.h>

namespace qn {
namespace {

// Created at the first use and kept for the process's life; the process heap serves when none can be made.
HANDLE WorkHeap() {
    static const HANDLE heap = [] {
        const HANDLE own = HeapCreate(0, 0, 0);
        return own ? own : GetProcessHeap();
    }();
    return heap;
}

}  // namespace

void* WorkHeapResize(void* old, size_t bytes) {
    if (bytes == 0) bytes = 1;
    return old ? HeapReAlloc(WorkHeap(), 0, old, bytes) : HeapAlloc(WorkHeap(), 0, bytes);
}

void WorkHeapFree(void* block) { HeapFree(WorkHeap(), 0, block); }

}  // namespace qn
