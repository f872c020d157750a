// Any bytes as a ".lz" image. Beyond the sanitizers' own checks: a success yields exactly the declared
// size, a failure an empty vector and a message, and reading the same bytes in small pieces (so that the
// input buffer ends inside instructions) gives the same outcome and output as reading them whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lz/lz.h"

namespace {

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

class CollectingWriter : public qn::LzWriter {
public:
    bool Write(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<uint8_t> bytes;
};

void Require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes;
    std::wstring message;
    bool ok = qn::LzDecodeMemory(data, size, &bytes, &message);
    if (ok) {
        uint32_t declared = data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24;
        Require(bytes.size() == declared && message.empty());
    } else {
        Require(bytes.empty() && !message.empty());
    }

    PieceReader pieces(data, size);
    CollectingWriter piece_writer;
    qn::LzResult pieced = qn::LzDecode(pieces, &piece_writer, nullptr, nullptr);
    Require(pieced.ok == ok && pieced.message == message);
    if (ok) Require(piece_writer.bytes == bytes && pieced.outputSize == bytes.size());
    return 0;
}
