#include "lz/lz.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "base/crc32.h"
#include "base/workbuffer.h"

namespace qn {

// Thrown inside the decoder to stop it; LzDecode turns it into a failed result.
struct LzError {
    const wchar_t* message;
    LzFailure failure = LzFailure::Corrupt;
};

namespace {

constexpr size_t kInputCapacity = size_t{1} << 20;
constexpr size_t kWindowSize = size_t{1} << 16;
constexpr size_t kWindowMask = kWindowSize - 1;
// The fast copies move whole 8-byte words and may store up to 15 bytes past the end of the bytes they
// produce. Inside the window those stores hit bytes more than 49151 positions back, which no instruction
// can reach (49151 is the largest distance the instruction set encodes), and which are produced again
// before the window is flushed. At the end of the window they land in this tail, which nothing reads.
constexpr size_t kWindowTail = 16;
constexpr size_t kMaxDistance = 65535;
constexpr uint32_t kMaxExtension = 2147483647u;
constexpr uint32_t kDeclaredReserveLimit = 268435456u;

const wchar_t kPrematureEnd[] = L"LZ verisi erken bitti (bozuk ya da eksik dosya).";
const wchar_t kBadReference[] = L"LZ verisi bozuk (gecersiz geri referans).";
const wchar_t kRunTooLong[] = L"LZ verisi bozuk (asiri uzun tekrar).";
const wchar_t kSizeExceeded[] = L"LZ verisi bozuk (boyut asildi).";
const wchar_t kSizeMismatch[] = L"LZ dosyasi bozuk (boyut uyusmuyor).";
const wchar_t kWriteFailed[] = L"Dosya yazilamadi (disk dolu ya da izin yok).";
const wchar_t kCancelled[] = L"Iptal edildi.";
const wchar_t kOutOfMemory[] = L"Bellek yetersiz.";

constexpr size_t kBufferBytes = kInputCapacity + kWindowSize + kWindowTail;
// Spare buffers kept for the next decodes: about as many as decode at once in an update.
constexpr size_t kMaxSpareBuffers = 4;

// The decoders' buffers outlive their decodes, a few of them. An update of many small files decodes one
// after another, and a fresh megabyte for each is mapped, faulted in and unmapped again (a page-table flush
// on every processor) for a file of a few kilobytes.
class BufferShelf {
public:
    // Room for every spare at once, so giving one back never allocates.
    BufferShelf() { spare_.reserve(kMaxSpareBuffers); }
    WorkBuffer Take() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!spare_.empty()) {
                WorkBuffer buffer = std::move(spare_.back());
                spare_.pop_back();
                return buffer;
            }
        }
        return WorkBuffer(kBufferBytes);
    }
    void Give(WorkBuffer buffer) {
        if (buffer.capacity() < kBufferBytes) return;
        std::lock_guard<std::mutex> hold(lock_);
        if (spare_.size() < kMaxSpareBuffers) spare_.push_back(std::move(buffer));
    }

private:
    std::mutex lock_;
    std::vector<WorkBuffer> spare_;  // guarded by lock_
};

// Never destroyed: a decoder still running while the process exits gives its buffer back to it.
BufferShelf& Shelf() {
    static BufferShelf* const shelf = new BufferShelf;
    return *shelf;
}

// One decode. The instruction loop in Run keeps its cursors in locals: every byte stored through a
// uint8_t pointer may alias any member, so cursors kept in members would be reloaded after each store.
// The rare paths (refills, copies that cross the window's end or its start) are member functions that
// work on the members; Run copies its cursors there before calling one and back afterwards.
class Decoder {
public:
    Decoder(LzReader& reader, LzWriter* writer, LzCancelCheck cancel_check, void* context)
        : reader_(reader),
          writer_(writer),
          cancel_check_(cancel_check),
          context_(context),
          buffers_(Shelf().Take()) {
        if (buffers_.capacity() == 0) throw std::bad_alloc();
        input_ = buffers_.data();
        window_ = buffers_.data() + kInputCapacity;
    }

    ~Decoder() { Shelf().Give(std::move(buffers_)); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Decodes the whole stream into `result`; throws LzError on a stop.
    void Run(LzResult* result);

private:
    struct Span {
        const uint8_t* begin;
        const uint8_t* end;
    };

    Span Refill();
    void Flush(size_t length);
    void CopyLiteralsSlow(uint64_t count);
    void CopyMatchSlow(size_t distance, uint64_t length);
    void CheckRoom(uint64_t count) const;

    LzReader& reader_;
    LzWriter* writer_;
    LzCancelCheck cancel_check_;
    void* context_;
    // The input and the window in one work buffer (base/workbuffer.h): a decode per file must not leave
    // holes among the records.
    WorkBuffer buffers_;
    uint8_t* input_ = nullptr;
    uint8_t* window_ = nullptr;
    uint32_t crc_ = 0xFFFFFFFFu;

    // Cursors while a slow path runs.
    const uint8_t* ip_ = nullptr;      // next input byte
    const uint8_t* ip_end_ = nullptr;  // end of the filled part of input_
    uint8_t* op_ = nullptr;            // next window byte; produced = flushed_ + (op_ - window_)
    uint64_t flushed_ = 0;             // bytes already passed on, a multiple of the window size
    uint32_t declared_ = 0;            // the header's size, once read
};

// Checked before every copy, so no byte past the declared size is ever produced: a stream whose header
// claims a few bytes cannot push gigabytes to the writer before its lie shows.
void Decoder::CheckRoom(uint64_t count) const {
    const uint64_t produced = flushed_ + static_cast<size_t>(op_ - window_);
    if (count > declared_ - produced) throw LzError{kSizeExceeded};
}

Decoder::Span Decoder::Refill() {
    if (cancel_check_ && cancel_check_(context_)) throw LzError{kCancelled, LzFailure::Cancelled};
    size_t count = reader_.Read(input_, kInputCapacity);
    if (count == 0) throw LzError{kPrematureEnd};
    return Span{input_, input_ + count};
}

void Decoder::Flush(size_t length) {
    Crc32Update(&crc_, window_, length);
    if (writer_ && !writer_->Write(window_, length)) throw LzError{kWriteFailed, LzFailure::WriteRefused};
}

void Decoder::CopyLiteralsSlow(uint64_t count) {
    uint8_t* const window_end = window_ + kWindowSize;
    while (count > 0) {
        if (ip_ == ip_end_) {
            Span span = Refill();
            ip_ = span.begin;
            ip_end_ = span.end;
        }
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(count, static_cast<size_t>(ip_end_ - ip_)));
        chunk = std::min(chunk, static_cast<size_t>(window_end - op_));
        std::memcpy(op_, ip_, chunk);
        ip_ += chunk;
        op_ += chunk;
        count -= chunk;
        if (op_ == window_end) {
            Flush(kWindowSize);
            flushed_ += kWindowSize;
            op_ = window_;
        }
    }
}

void Decoder::CopyMatchSlow(size_t distance, uint64_t length) {
    uint8_t* const window = window_;
    uint64_t produced = flushed_ + static_cast<size_t>(op_ - window);
    if (distance == 0 || distance > produced || distance > kMaxDistance) throw LzError{kBadReference};
    CheckRoom(length);
    while (length > 0) {
        size_t to = static_cast<size_t>(op_ - window);
        size_t from = (to - distance) & kWindowMask;
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(length, kWindowSize - std::max(to, from)));
        if (from < to && to - from < chunk) {
            // Overlapping: the output repeats with period `to - from`. Copy one period, then double the
            // copied stretch, which stays a whole number of periods.
            size_t period = to - from;
            std::memcpy(window + to, window + from, period);
            size_t done = period;
            while (done < chunk) {
                size_t step = std::min(done, chunk - done);
                std::memcpy(window + to + done, window + to, step);
                done += step;
            }
        } else {
            // Either apart, or the source lies ahead (it wrapped), where a forward copy equals memmove.
            std::memmove(window + to, window + from, chunk);
        }
        op_ += chunk;
        length -= chunk;
        if (op_ == window + kWindowSize) {
            Flush(kWindowSize);
            flushed_ += kWindowSize;
            op_ = window;
        }
    }
}

void Decoder::Run(LzResult* result) {
    const uint8_t* ip = input_;
    const uint8_t* ip_end = ip;  // empty: the first byte wanted triggers the first refill
    uint8_t* const window = window_;
    uint8_t* const window_end = window + kWindowSize;
    uint8_t* op = window;
    uint64_t flushed = 0;
    uint32_t declared = 0;

    auto save = [&] {
        ip_ = ip;
        ip_end_ = ip_end;
        op_ = op;
        flushed_ = flushed;
    };
    auto load = [&] {
        ip = ip_;
        ip_end = ip_end_;
        op = op_;
        flushed = flushed_;
    };
    auto next = [&]() -> uint32_t {
        if (ip == ip_end) {
            Span span = Refill();
            ip = span.begin;
            ip_end = span.end;
        }
        return *ip++;
    };
    // The bytes produced never exceed `declared` (CheckRoom), so the subtraction cannot wrap.
    auto check_room = [&](uint64_t count) {
        if (count > declared - (flushed + static_cast<size_t>(op - window))) throw LzError{kSizeExceeded};
    };
    auto window_full = [&] {
        if (op == window_end) {
            Flush(kWindowSize);
            flushed += kWindowSize;
            op = window;
        }
    };
    // Zero bytes add 255 each; the first non-zero byte ends the value.
    auto extension = [&](uint32_t base) -> uint64_t {
        uint32_t sum = 0;
        uint32_t b;
        while ((b = next()) == 0) {
            if (sum > kMaxExtension - 255) throw LzError{kRunTooLong};
            sum += 255;
        }
        return uint64_t{sum} + b + base;
    };
    auto copy_literals = [&](uint64_t count) {
        check_room(count);
        if (count <= 16 && ip_end - ip >= 16 && count <= static_cast<size_t>(window_end - op)) {
            std::memcpy(op, ip, 8);
            std::memcpy(op + 8, ip + 8, 8);
            op += count;
            ip += count;
            window_full();
        } else if (count <= static_cast<size_t>(ip_end - ip) && count <= static_cast<size_t>(window_end - op)) {
            std::memcpy(op, ip, static_cast<size_t>(count));
            op += count;
            ip += count;
            window_full();
        } else {
            save();
            CopyLiteralsSlow(count);
            load();
        }
    };
    auto copy_match = [&](size_t distance, uint64_t length) {
        // Common case: the source starts inside the window (which also means distance <= produced) and
        // the copy ends before the window's end. Distance 0 wraps to a huge value and goes the slow way.
        if (distance - 1 < static_cast<size_t>(op - window) && length <= static_cast<size_t>(window_end - op)) {
            check_room(length);
            const uint8_t* from = op - distance;
            if (distance >= 8) {
                // Each word is read from bytes already produced, so overlapping copies repeat correctly.
                uint8_t* to = op;
                uint8_t* const end = op + length;
                do {
                    std::memcpy(to, from, 8);
                    to += 8;
                    from += 8;
                } while (to < end);
            } else if (distance == 1) {
                std::memset(op, *from, static_cast<size_t>(length));
            } else {
                for (size_t i = 0; i < length; ++i) op[i] = from[i];
            }
            op += length;
            window_full();
        } else {
            // Checks the distance, then the room, as the fast path does.
            save();
            CopyMatchSlow(distance, length);
            load();
        }
    };

    declared = next();
    declared |= next() << 8;
    declared |= next() << 16;
    declared |= next() << 24;
    declared_ = declared;

    uint32_t t = next();
    uint32_t trailing = 0;  // literals after a match: the low two bits of its second-last byte
    if (t >= 18) {
        uint32_t count = t - 17;
        copy_literals(count);
        if (count <= 3) {
            t = next();
            goto match;
        }
        goto after_literals;
    }

literal_run:
    if (t >= 16) goto match;
    copy_literals((t == 0 ? extension(15) : t) + 3);

after_literals:
    t = next();
    if (t >= 16) goto match;
    {
        uint32_t b = next();
        copy_match(2049 + (t >> 2) + (b << 2), 3);
        trailing = t & 3;
        goto after_match;
    }

match:
    if (t >= 64) {
        uint32_t b = next();
        copy_match(1 + ((t >> 2) & 7) + (b << 3), (t >> 5) + 1);
        trailing = t & 3;
    } else if (t >= 32) {
        uint64_t length = t & 31;
        if (length == 0) length = extension(31);
        uint32_t d0 = next();
        uint32_t d1 = next();
        copy_match(1 + ((d0 + 256 * d1) >> 2), length + 2);
        trailing = d0 & 3;
    } else if (t >= 16) {
        uint32_t high = (t & 8) ? 16384 : 0;
        uint64_t length = t & 7;
        if (length == 0) length = extension(7);
        uint32_t d0 = next();
        uint32_t d1 = next();
        uint32_t low = (d0 + 256 * d1) >> 2;
        if (high + low == 0) goto end_of_stream;
        copy_match(16384 + high + low, length + 2);
        trailing = d0 & 3;
    } else {
        uint32_t b = next();
        copy_match(1 + (t >> 2) + (b << 2), 2);
        trailing = t & 3;
    }

after_match:
    if (trailing == 0) {
        t = next();
        goto literal_run;
    }
    copy_literals(trailing);
    t = next();
    goto match;

end_of_stream:
    if (op != window) Flush(static_cast<size_t>(op - window));
    result->outputSize = flushed + static_cast<size_t>(op - window);
    result->crc = ~crc_;
    result->declaredSize = declared;
    result->ok = result->outputSize == declared;
    if (!result->ok) {
        result->failure = LzFailure::Corrupt;
        result->message = kSizeMismatch;
    }
}

}  // namespace

LzResult LzDecode(LzReader& reader, LzWriter* writer, LzCancelCheck cancel_check, void* context) {
    LzResult result;
    try {
        Decoder decoder(reader, writer, cancel_check, context);
        decoder.Run(&result);
    } catch (const LzError& error) {
        result = LzResult();
        result.failure = error.failure;
        result.message = error.message;
    } catch (const std::bad_alloc&) {
        result = LzResult();
        result.failure = LzFailure::OutOfMemory;
        result.message = kOutOfMemory;
    }
    return result;
}

bool LzDecodeMemory(const uint8_t* data, size_t length, std::vector<uint8_t>* bytes, std::wstring* message) {
    bytes->clear();
    if (length >= 4) {
        uint32_t declared = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                            static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
        // Saves the regrowth copies; without the memory the decode still runs and may fail later.
        if (declared <= kDeclaredReserveLimit) {
            try {
                bytes->reserve(declared);
            } catch (const std::bad_alloc&) {
            }
        }
    }
    MemReader reader(data, length);
    MemWriter writer(bytes);
    LzResult result = LzDecode(reader, &writer, nullptr, nullptr);
    if (!result.ok) {
        bytes->clear();
        if (message) *message = result.message;
    }
    return result.ok;
}

}  // namespace qn
