// Any bytes as a ".lz" image. Beyond the sanitizers' own checks:
//  - liblzo2's safe decoder (lzo1x_decompress_safe) is the reference: the decode succeeds exactly when the
//    reference ends the stream with the declared size, with the same bytes; a stream the reference ends
//    short of the declared size fails with the size-mismatch text after passing on the same bytes;
//  - no byte past the declared size ever reaches the writer;
//  - a success yields exactly the declared size, a failure an empty vector and a message;
//  - reading the same bytes in small pieces (so that the input buffer ends inside instructions) gives the
//    same outcome and output as reading them whole.
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lz/lz.h"

namespace {

const wchar_t kSizeMismatch[] = L"LZ dosyasi bozuk (boyut uyusmuyor).";

class PieceReader : public qn::LzReader {
public:
    PieceReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    size_t Read(uint8_t* buffer, size_t capacity) override {
        size_t count = std::min({capacity, next_, length_ - position_});
        next_ = next_ % 5 + 1;
        for (size_t i = 0; i < count; ++i) buffer[i] = data_[position_ + i];
        position_ += count;
        return count;
    }

private:
    const uint8_t* data_;
    size_t length_;
    size_t position_ = 0;
    size_t next_ = 1;
};

void Require(bool condition) {
    if (!condition) std::abort();
}

// Keeps what it is given and stops the run the moment more than `limit` bytes arrive.
class BoundedWriter : public qn::LzWriter {
public:
    explicit BoundedWriter(uint64_t limit) : limit_(limit) {}
    bool Write(const uint8_t* data, size_t size) override {
        Require(size <= limit_ - bytes.size());
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<uint8_t> bytes;

private:
    uint64_t limit_;
};

// Each input byte adds at most 255 bytes of output through a length extension, and no instruction without
// one produces more than a few dozen: a bound on what `size` input bytes can decode to.
size_t MaxOutput(size_t size) { return size * 300 + 1024; }

struct Reference {
    int code = LZO_E_ERROR;
    std::vector<uint8_t> bytes;
    bool ended() const { return code == LZO_E_OK || code == LZO_E_INPUT_NOT_CONSUMED; }
};

// liblzo2 on the stream after the header, with room for min(declared, what the input can produce).
Reference DecodeWithLzo(const uint8_t* data, size_t size, uint32_t declared) {
    static const bool started = lzo_init() == LZO_E_OK;
    Require(started);
    const size_t room = static_cast<size_t>(std::min<uint64_t>(declared, MaxOutput(size)));
    std::unique_ptr<uint8_t[]> output(new uint8_t[room + 1]);
    lzo_uint length = room;
    Reference reference;
    reference.code = lzo1x_decompress_safe(data + 4, size - 4, output.get(), &length, nullptr);
    if (reference.ended()) reference.bytes.assign(output.get(), output.get() + length);
    return reference;
}

uint32_t DeclaredSize(const uint8_t* data, size_t size) {
    return size < 4 ? 0 : data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes;
    std::wstring message;
    const bool ok = qn::LzDecodeMemory(data, size, &bytes, &message);
    const uint32_t declared = DeclaredSize(data, size);
    if (ok) {
        Require(bytes.size() == declared && message.empty());
    } else {
        Require(bytes.empty() && !message.empty());
    }

    PieceReader pieces(data, size);
    BoundedWriter writer(declared);
    const qn::LzResult pieced = qn::LzDecode(pieces, &writer, nullptr, nullptr);
    Require(pieced.ok == ok && pieced.message == message);
    if (ok) Require(writer.bytes == bytes && pieced.outputSize == bytes.size());

    if (size >= 4) {
        const Reference reference = DecodeWithLzo(data, size, declared);
        Require(ok == (reference.ended() && reference.bytes.size() == declared));
        if (ok) Require(writer.bytes == reference.bytes);
        if (reference.ended() && reference.bytes.size() < declared) {
            Require(pieced.message == kSizeMismatch && pieced.outputSize == reference.bytes.size());
            Require(writer.bytes == reference.bytes);
        }
    }
    return 0;
}
