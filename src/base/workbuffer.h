#pragma once
// Byte buffers for short-lived data: a received body on its way to the decoder, a receive buffer, the
// decoder's input and window. They come from a heap of their own, apart from the long-lived records (the
// file list, the jobs, the check cache): a heap that serves both keeps every page where one record sits
// amid freed buffers, and a many-file update then grows by the holes its buffers left, file after file.

#include <cstddef>
#include <cstdint>

namespace qn {

class WorkBuffer {
public:
    WorkBuffer() = default;
    // `capacity` bytes to fill; none (capacity() 0) when memory is short.
    explicit WorkBuffer(size_t capacity) { Reserve(capacity); }
    ~WorkBuffer() { Release(); }
    WorkBuffer(WorkBuffer&& other) noexcept { Take(&other); }
    WorkBuffer& operator=(WorkBuffer&& other) noexcept {
        if (this != &other) {
            Release();
            Take(&other);
        }
        return *this;
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    // Room for at least `capacity` bytes, the content kept. False when memory is short (nothing changes).
    bool Reserve(size_t capacity);
    // Adds `size` bytes at the end, growing as needed. False when memory is short (nothing is added).
    bool Append(const uint8_t* bytes, size_t size);
    // No content; the memory goes back.
    void Release();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

private:
    void Take(WorkBuffer* other) {
        data_ = other->data_;
        size_ = other->size_;
        capacity_ = other->capacity_;
        other->data_ = nullptr;
        other->size_ = other->capacity_ = 0;
    }

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// The heap of the work buffers (platform files): null when memory is short; `old` may be null for a new block.
void* WorkHeapResize(void* old, size_t bytes);
void WorkHeapFree(void* block);

}  // namespace qn
