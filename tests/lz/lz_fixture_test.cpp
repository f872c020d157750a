// The decoder on streams from the real LZO1X-1 and LZO1X-999 compressors (made at build time by
// make_fixtures.py): every shape must come back byte for byte, with zlib's CRC and the right size.
#include <gtest/gtest.h>

#include "lz/lz.h"
#include "lz_test_support.h"

namespace qn {
namespace {

using test::ReadFixture;
using test::RecordingWriter;

const char* const kLevels[] = {"1", "9"};

TEST(LzFixtures, EveryShapeDecodesExactly) {
    std::vector<test::FixtureShape> shapes = test::FixtureShapes();
    ASSERT_GE(shapes.size(), 13u) << "fixtures missing";
    for (const auto& shape : shapes) {
        std::vector<uint8_t> raw = ReadFixture(shape.name + ".raw");
        ASSERT_EQ(raw.size(), shape.size) << shape.name;
        for (const char* level : kLevels) {
            std::string file = shape.name + "." + level + ".lz";
            SCOPED_TRACE(file);
            std::vector<uint8_t> stream = ReadFixture(file);
            ASSERT_GE(stream.size(), 7u);

            MemReader reader(stream.data(), stream.size());
            RecordingWriter writer;
            LzResult result = LzDecode(reader, &writer, nullptr, nullptr);
            ASSERT_TRUE(result.ok) << WideToUtf8(result.message);
            EXPECT_TRUE(result.message.empty());
            EXPECT_EQ(result.outputSize, shape.size);
            EXPECT_EQ(result.declaredSize, shape.size);
            EXPECT_EQ(result.crc, shape.crc);
            EXPECT_TRUE(writer.bytes == raw);
            for (size_t i = 0; i + 1 < writer.sizes.size(); ++i) ASSERT_EQ(writer.sizes[i], 65536u) << "block " << i;

            // Small reads put the end of the input buffer inside every kind of instruction.
            test::ChunkedReader pieces(stream, 7);
            RecordingWriter chunked_writer;
            LzResult chunked = LzDecode(pieces, &chunked_writer, nullptr, nullptr);
            EXPECT_TRUE(chunked.ok);
            EXPECT_EQ(chunked.crc, shape.crc);
            EXPECT_TRUE(chunked_writer.bytes == raw);

            std::vector<uint8_t> bytes;
            EXPECT_TRUE(LzDecodeMemory(stream.data(), stream.size(), &bytes, nullptr));
            EXPECT_TRUE(bytes == raw);
        }
    }
}

TEST(LzFixtures, OutputLeavesInWholeWindows) {
    struct Case {
        const char* shape;
        std::vector<size_t> writes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"one_byte", {1}},
        {"zeros_65535", {65535}},
        {"zeros_65536", {65536}},
        {"zeros_65537", {65536, 1}},
    };
    for (const auto& c : cases) {
        for (const char* level : kLevels) {
            std::string file = std::string(c.shape) + "." + level + ".lz";
            SCOPED_TRACE(file);
            std::vector<uint8_t> stream = ReadFixture(file);
            MemReader reader(stream.data(), stream.size());
            RecordingWriter writer;
            EXPECT_TRUE(LzDecode(reader, &writer, nullptr, nullptr).ok);
            EXPECT_EQ(writer.sizes, c.writes);
        }
    }
}

struct CancelProbe {
    int calls = 0;
    int cancel_at = -1;
    static bool Check(void* context) {
        auto* probe = static_cast<CancelProbe*>(context);
        return ++probe->calls == probe->cancel_at;
    }
};

TEST(LzFixtures, InputLargerThanTheBuffer) {
    // About 1.5 MiB of compressed random data: two fills of the 1 MiB input buffer, one check before each.
    std::vector<uint8_t> stream = ReadFixture("random_1536k.9.lz");
    ASSERT_GT(stream.size(), size_t{1} << 20);
    ASSERT_LT(stream.size(), size_t{2} << 20);
    MemReader reader(stream.data(), stream.size());
    CancelProbe probe;
    LzResult result = LzDecode(reader, nullptr, &CancelProbe::Check, &probe);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(probe.calls, 2);

    // Cancelled at the second fill: what the first MiB produced has been written, then the decode stops.
    MemReader again(stream.data(), stream.size());
    RecordingWriter writer;
    CancelProbe second;
    second.cancel_at = 2;
    result = LzDecode(again, &writer, &CancelProbe::Check, &second);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, L"Iptal edildi.");
    EXPECT_EQ(result.outputSize, 0u);
    EXPECT_EQ(writer.sizes.size(), 15u);
}

TEST(LzFixtures, WriterRefusingALaterBlock) {
    std::vector<uint8_t> stream = ReadFixture("text_2m.9.lz");
    MemReader reader(stream.data(), stream.size());
    RecordingWriter writer(3);
    LzResult result = LzDecode(reader, &writer, nullptr, nullptr);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, L"Dosya yazilamadi (disk dolu ya da izin yok).");
    EXPECT_EQ(result.failure, LzFailure::WriteRefused);
    EXPECT_EQ(writer.sizes.size(), 3u);
}

}  // namespace
}  // namespace qn
