#pragma once
// Readers, writers and fixture access shared by the LZ tests. The fixtures are made at build time by
// make_fixtures.py with the real LZO1X-1 and LZO1X-999 compressors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "lz/lz.h"
#include "support/temp_dir.h"

namespace qn::test {

// Delivers its bytes in reads of 1, 2, ... `max_chunk` bytes in turn, so that every instruction form meets
// the end of the input buffer somewhere.
class ChunkedReader : public LzReader {
public:
    ChunkedReader(const std::vector<uint8_t>& data, size_t max_chunk) : data_(data), max_chunk_(max_chunk) {}
    size_t Read(uint8_t* buffer, size_t capacity) override {
        ++reads;
        size_t count = std::min({capacity, next_chunk_, data_.size() - position_});
        next_chunk_ = next_chunk_ % max_chunk_ + 1;
        std::copy(data_.begin() + position_, data_.begin() + position_ + count, buffer);
        position_ += count;
        return count;
    }
    int reads = 0;

private:
    const std::vector<uint8_t>& data_;
    size_t max_chunk_;
    size_t next_chunk_ = 1;
    size_t position_ = 0;
};

// Keeps every block and its size; can refuse block number `fail_at` (counting from 0).
class RecordingWriter : public LzWriter {
public:
    explicit RecordingWriter(int fail_at = -1) : fail_at_(fail_at) {}
    bool Write(const uint8_t* data, size_t size) override {
        if (static_cast<int>(sizes.size()) == fail_at_) return false;
        sizes.push_back(size);
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<size_t> sizes;
    std::vector<uint8_t> bytes;

private:
    int fail_at_;
};

inline std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A fixture file in the Windows or the POSIX spelling of the build folder.
inline std::wstring FixturePath(const std::string& file) {
    std::wstring path = Utf8ToWide(std::string(QN_LZ_FIXTURES) + "/" + file);
#ifdef _WIN32
    // Wine maps the host's root to drive Z:.
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    path = L"Z:" + path;
#endif
    return path;
}

inline std::vector<uint8_t> ReadFixture(const std::string& file) {
    std::string content = ReadTestFile(FixturePath(file));
    return std::vector<uint8_t>(content.begin(), content.end());
}

struct FixtureShape {
    std::string name;
    uint64_t size;
    uint32_t crc;  // from zlib, by the generator
};

inline std::vector<FixtureShape> FixtureShapes() {
    std::vector<FixtureShape> shapes;
    std::istringstream lines(ReadTestFile(FixturePath("manifest.txt")));
    FixtureShape shape;
    while (lines >> shape.name >> shape.size >> std::hex >> shape.crc >> std::dec) shapes.push_back(shape);
    return shapes;
}

}  // namespace qn::test
