// The decoder on small hand-made streams: each instruction path, each stop and its message.
#include <gtest/gtest.h>

#include "base/crc32.h"
#include "lz/lz.h"
#include "lz_test_support.h"

namespace qn {
namespace {

using test::Bytes;
using test::RecordingWriter;

const wchar_t kPrematureEnd[] = L"LZ verisi erken bitti (bozuk ya da eksik dosya).";
const wchar_t kBadReference[] = L"LZ verisi bozuk (gecersiz geri referans).";
const wchar_t kRunTooLong[] = L"LZ verisi bozuk (asiri uzun tekrar).";
const wchar_t kSizeExceeded[] = L"LZ verisi bozuk (boyut asildi).";
const wchar_t kSizeMismatch[] = L"LZ dosyasi bozuk (boyut uyusmuyor).";
const wchar_t kWriteFailed[] = L"Dosya yazilamadi (disk dolu ya da izin yok).";
const wchar_t kCancelled[] = L"Iptal edildi.";

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

const std::vector<uint8_t> kEnd = Bytes({0x11, 0x00, 0x00});
// "abc" as one instruction of three literals, then the end of the stream.
const std::vector<uint8_t> kAbc = Bytes({0x03, 0x00, 0x00, 0x00, 0x14, 'a', 'b', 'c', 0x11, 0x00, 0x00});

struct StreamCase {
    const char* name;
    std::vector<uint8_t> stream;
    const wchar_t* message;  // empty for success
    std::string written;     // what reaches the writer
    uint32_t crc;            // CRC-32 of a successful output, from zlib
};

TEST(LzDecode, HandMadeStreams) {
    const StreamCase cases[] = {
        {"empty output", Bytes({0, 0, 0, 0, 0x11, 0x00, 0x00}), L"", "", 0},
        {"three literals", kAbc, L"", "abc", 0x352441C2u},
        {"bytes after the end are ignored", Concat({kAbc, Bytes("trailing garbage")}), L"", "abc", 0x352441C2u},
        // The literal a, then a match of distance 1 and length 10.
        {"run of one byte", Concat({Bytes({0x0B, 0, 0, 0, 0x12, 'a', 0x28, 0x00, 0x00}), kEnd}), L"",
         std::string(11, 'a'), 0x55465D92u},
        // Distance 3, length 7 copies bytes it has just produced.
        {"overlapping period three", Concat({Bytes({0x0A, 0, 0, 0, 0x14, 'a', 'b', 'c', 0x25, 0x08, 0x00}), kEnd}),
         L"", "abcabcabca", 0xFB9D0B5Du},
        // The low bits of the match's first distance byte ask for one literal after it.
        {"literal after a match",
         Concat({Bytes({0x0B, 0, 0, 0, 0x14, 'a', 'b', 'c', 0x25, 0x09, 0x00, 'x'}), kEnd}), L"", "abcabcabcax",
         0x99FDA6C1u},
        // A first instruction of 0 is a literal run whose length comes from the extension: 0 + 1 + 15 + 3.
        {"literal run with extension", Concat({Bytes({19, 0, 0, 0, 0x00, 0x01}), Bytes("0123456789abcdefghi"), kEnd}),
         L"", "0123456789abcdefghi", 0x850B8051u},
        {"declared size larger than the output", Concat({Bytes({4}), std::vector<uint8_t>(kAbc.begin() + 1, kAbc.end())}),
         kSizeMismatch, "abc", 0},
        {"declared size smaller than the output", Concat({Bytes({2}), std::vector<uint8_t>(kAbc.begin() + 1, kAbc.end())}),
         kSizeExceeded, "", 0},
        // The literal a, then a match of distance 1 and 255 * 4112 + 1 + 31 + 2 bytes (just over 1 MiB),
        // where 65546 were declared: the decoder stops before the match, so nothing reaches the writer.
        {"declared size passed inside a long match",
         Concat({Bytes({0x0A, 0x00, 0x01, 0x00, 0x12, 'a', 0x20}), std::vector<uint8_t>(4112, 0),
                 Bytes({0x01, 0x00, 0x00}), kEnd}),
         kSizeExceeded, "", 0},
        {"cut before the end instruction", std::vector<uint8_t>(kAbc.begin(), kAbc.end() - 3), kPrematureEnd, "", 0},
        {"cut inside the end instruction", std::vector<uint8_t>(kAbc.begin(), kAbc.end() - 1), kPrematureEnd, "", 0},
        {"cut inside the literals", Bytes({5, 0, 0, 0, 0x16, 'a', 'b'}), kPrematureEnd, "", 0},
        {"cut inside the header", Bytes({3, 0, 0}), kPrematureEnd, "", 0},
        {"no bytes at all", {}, kPrematureEnd, "", 0},
        // One literal, then a two-byte match of distance 2.
        {"reference before the start", Bytes({1, 0, 0, 0, 0x12, 'a', 0x04, 0x00}), kBadReference, "", 0},
        // Four literals, then the short match after a literal run, whose distance starts at 2049.
        {"short match after literals reaches too far", Concat({Bytes({9, 0, 0, 0, 0x15}), Bytes("abcd"), Bytes({0, 0})}),
         kBadReference, "", 0},
        // A far match (distance 32769) after a single byte.
        {"far match before the start", Bytes({9, 0, 0, 0, 0x12, 'a', 0x19, 0x04, 0x00}), kBadReference, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Once from one buffer, once in reads of 1 to 3 bytes: the outcome must not depend on where the
        // input buffer ends.
        for (int chunked = 0; chunked < 2; ++chunked) {
            MemReader whole(c.stream.data(), c.stream.size());
            test::ChunkedReader pieces(c.stream, 3);
            RecordingWriter writer;
            LzResult result = LzDecode(chunked ? static_cast<LzReader&>(pieces) : whole, &writer, nullptr, nullptr);
            EXPECT_EQ(result.message, c.message);
            EXPECT_EQ(result.ok, c.message[0] == 0);
            // Every stream here is complete or damaged: nothing else may be blamed.
            EXPECT_EQ(result.failure, result.ok ? LzFailure::None : LzFailure::Corrupt);
            // The size first: a decoder that writes far too much would otherwise print all of it.
            EXPECT_EQ(writer.bytes.size(), c.written.size());
            if (writer.bytes.size() == c.written.size())
                EXPECT_EQ(std::string(writer.bytes.begin(), writer.bytes.end()), c.written);
            if (result.ok) {
                EXPECT_EQ(result.outputSize, c.written.size());
                EXPECT_EQ(result.declaredSize, c.written.size());
                EXPECT_EQ(result.crc, c.crc);
            }
        }
    }
}

TEST(LzDecode, StopClearsTheFiguresButSizeMismatchKeepsThem) {
    std::vector<uint8_t> bad_reference = Bytes({1, 0, 0, 0, 0x12, 'a', 0x04, 0x00});
    MemReader reader(bad_reference.data(), bad_reference.size());
    LzResult stopped = LzDecode(reader, nullptr, nullptr, nullptr);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.failure, LzFailure::Corrupt);
    EXPECT_EQ(stopped.outputSize, 0u);
    EXPECT_EQ(stopped.crc, 0u);
    EXPECT_EQ(stopped.declaredSize, 0u);

    std::vector<uint8_t> short_of_declared = kAbc;
    short_of_declared[0] = 4;
    MemReader reader2(short_of_declared.data(), short_of_declared.size());
    LzResult mismatch = LzDecode(reader2, nullptr, nullptr, nullptr);
    EXPECT_FALSE(mismatch.ok);
    EXPECT_EQ(mismatch.message, kSizeMismatch);
    EXPECT_EQ(mismatch.failure, LzFailure::Corrupt);
    EXPECT_EQ(mismatch.outputSize, 3u);
    EXPECT_EQ(mismatch.crc, 0x352441C2u);
    EXPECT_EQ(mismatch.declaredSize, 4u);
}

TEST(LzDecode, WriterRefusalAndNullWriter) {
    MemReader reader(kAbc.data(), kAbc.size());
    RecordingWriter refusing(0);
    LzResult refused = LzDecode(reader, &refusing, nullptr, nullptr);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, kWriteFailed);
    EXPECT_EQ(refused.failure, LzFailure::WriteRefused);
    EXPECT_EQ(refused.outputSize, 0u);

    MemReader again(kAbc.data(), kAbc.size());
    LzResult counted = LzDecode(again, nullptr, nullptr, nullptr);
    EXPECT_TRUE(counted.ok);
    EXPECT_EQ(counted.outputSize, 3u);
    EXPECT_EQ(counted.crc, 0x352441C2u);
    EXPECT_EQ(counted.failure, LzFailure::None);
}

struct CancelProbe {
    int calls = 0;
    int cancel_at = -1;  // the call (from 1) that answers true
    static bool Check(void* context) {
        auto* probe = static_cast<CancelProbe*>(context);
        return ++probe->calls == probe->cancel_at;
    }
};

TEST(LzDecode, CancelCheckRunsBeforeEveryRefill) {
    // In reads of at most 3 bytes the 11 bytes take several refills; each is preceded by one check.
    test::ChunkedReader pieces(kAbc, 3);
    CancelProbe probe;
    LzResult result = LzDecode(pieces, nullptr, &CancelProbe::Check, &probe);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(probe.calls, pieces.reads);
    EXPECT_GE(probe.calls, 4);

    // Cancelled before the first refill: the reader is never asked.
    test::ChunkedReader untouched(kAbc, 3);
    CancelProbe first;
    first.cancel_at = 1;
    result = LzDecode(untouched, nullptr, &CancelProbe::Check, &first);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, kCancelled);
    EXPECT_EQ(result.failure, LzFailure::Cancelled);
    EXPECT_EQ(untouched.reads, 0);

    test::ChunkedReader later(kAbc, 3);
    CancelProbe third;
    third.cancel_at = 3;
    result = LzDecode(later, nullptr, &CancelProbe::Check, &third);
    EXPECT_EQ(result.message, kCancelled);
    EXPECT_EQ(later.reads, 2);
}

TEST(LzDecode, LengthExtensionLimit) {
    // After the literal a, a match instruction with an extended length: each zero byte adds 255, and
    // 8421504 of them (2147483520) is the most that stays within 2147483647.
    auto stream_with_zeros = [](size_t zeros) {
        std::vector<uint8_t> stream = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x12, 'a', 0x20});
        stream.resize(stream.size() + zeros, 0);
        return stream;
    };
    std::vector<uint8_t> too_long = stream_with_zeros(8421505);
    too_long.push_back(0x01);
    MemReader reader(too_long.data(), too_long.size());
    EXPECT_EQ(LzDecode(reader, nullptr, nullptr, nullptr).message, kRunTooLong);

    // At the limit the extension is accepted; the stream then ends before the match's distance.
    std::vector<uint8_t> at_limit = stream_with_zeros(8421504);
    at_limit.push_back(0x01);
    MemReader reader2(at_limit.data(), at_limit.size());
    EXPECT_EQ(LzDecode(reader2, nullptr, nullptr, nullptr).message, kPrematureEnd);
}

TEST(LzDecodeMemory, EmptiesTheVectorAndReportsFailures) {
    std::vector<uint8_t> bytes = Bytes("old content");
    std::wstring message = L"untouched";
    ASSERT_TRUE(LzDecodeMemory(kAbc.data(), kAbc.size(), &bytes, &message));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
    EXPECT_EQ(message, L"untouched");

    const uint8_t three[] = {0x03, 0x00, 0x00};
    EXPECT_FALSE(LzDecodeMemory(three, sizeof three, &bytes, &message));
    EXPECT_EQ(message, kPrematureEnd);
    EXPECT_TRUE(bytes.empty());

    // A failure after some output leaves nothing behind either; the message pointer may be null.
    std::vector<uint8_t> mismatch = kAbc;
    mismatch[0] = 4;
    EXPECT_FALSE(LzDecodeMemory(mismatch.data(), mismatch.size(), &bytes, nullptr));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(LzDecodeMemory(nullptr, 0, &bytes, &message));
    EXPECT_EQ(message, kPrematureEnd);
}

}  // namespace
}  // namespace qn
