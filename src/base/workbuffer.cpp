/*
 * Implements growth and release of a WorkBuffer's block through WorkHeapResize and WorkHeapFree.
 */
#include "base/workbuffer.h"

#include <cstring>

namespace qn {

bool WorkBuffer::Reserve(size_t capacity) {
    // A buffer never shrinks, and a failed resize leaves the old block and its content in place.
    if (capacity <= capacity_) return true;
    void* grown = WorkHeapResize(data_, capacity);
    if (!grown) return false;
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
    return true;
}

bool WorkBuffer::Append(const uint8_t* bytes, size_t size) {
    if (size == 0) return true;
    // Since size_ ≤ capacity_, the subtraction cannot wrap. For example, with capacity 64 and size
    // 60, appending 10 asks for 128.
    if (size > capacity_ - size_) {
        if (size > SIZE_MAX - size_) return false;
        // Doubling keeps a body of unknown length from being copied at every chunk.
        size_t wanted = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
        if (wanted < size_ + size) wanted = size_ + size;
        // If the doubled block cannot be had, it tries the exact size next.
        if (!Reserve(wanted) && !Reserve(size_ + size)) return false;
    }
    std::memcpy(data_ + size_, bytes, size);
    size_ += size;
    return true;
}

void WorkBuffer::Release() {
    if (data_) WorkHeapFree(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
}

}  // namespace qn
