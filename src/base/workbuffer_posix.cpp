/*
 * A request for 0 bytes asks for 1, so realloc is never given a size of 0.
 */
#include "base/workbuffer.h"

#include <cstdlib>

namespace qn {

void* WorkHeapResize(void* old, size_t bytes) { return std::realloc(old, bytes == 0 ? 1 : bytes); }

void WorkHeapFree(void* block) { std::free(block); }

}  // namespace qn
