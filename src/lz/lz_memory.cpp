#include "lz/lz.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace qn {

size_t MemReader::Read(uint8_t* buffer, size_t capacity) {
    size_t count = std::min(capacity, length_ - position_);
    if (count == 0) return 0;
    std::memcpy(buffer, data_ + position_, count);
    position_ += count;
    return count;
}

bool MemWriter::Write(const uint8_t* data, size_t size) {
    // Growing past max_size() would throw length_error, which the decoder does not catch; it is an
    // allocation failure like any other.
    if (size > bytes_->max_size() - bytes_->size()) throw std::bad_alloc();
    bytes_->insert(bytes_->end(), data, data + size);
    return true;
}

}  // namespace qn
