// SHA-256 on the processor's SHA instructions, against digests made with Python's hashlib. The lengths sit
// around the padding's block boundaries (55/56 and 119/120 bytes). Skipped on a processor without them.
#include "base/sha256_cpu.h"

#include <gtest/gtest.h>

#include <string>

namespace qn {
namespace {

// Byte i is (i*7+3) mod 251, giving 3, 10, 17, and so on, so each length around the block
// boundaries hashes varied content.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7 + 3) % 251);
    return data;
}

TEST(Sha256Cpu, KnownDigestsWholeAndInPieces) {
    // The check happens at run time, so Sha256Cpu never runs on a processor that
    // CpuHasSha256Instructions reports as lacking them.
    if (!CpuHasSha256Instructions()) GTEST_SKIP() << "no SHA instructions on this processor";
    struct Case {
        std::string data;
        const char* hex;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Pattern(55), "1deace58c745f3ecadde68a5923f494c3703fa73f0306483ccb898a5826e8d70"},
        {Pattern(56), "06dbe23685750e4d3881ded95047abaf93fa8f9c5d3501dc57c717a72ff1398e"},
        {Pattern(63), "47fb38b12335c9298d09280515c0666489a189d1554bb0ac1a0740806ce9d8b6"},
        {Pattern(64), "dfa798724b1a8014994f363e5da7474ed26ce3757fb29e07aa47ad5a9352d37b"},
        {Pattern(65), "dd2eab5a5507d7717c63ce953d9ac61752c21e664425ad1227054722a0d97f69"},
        {Pattern(119), "c6e0f435df5d7d265baacca31e0602c00aa22fa6d3819aed664649294c743756"},
        {Pattern(120), "17eb8960823a644bde3065620bb9d45931fe8993fd8eb692a17aff0fd725db6a"},
        {Pattern(128), "3a9c1e22e20578eebe442238f431befd688bd56698eb7c77d95d3f97d8f58207"},
        {Pattern(1000), "a9425c416f534025a4e2422bd14adba4ec3d4a68d10c3329be8df612964d2b6e"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        // Each input is hashed whole, byte by byte, and in 63, 65 and 4096-byte pieces, so Update
        // must carry partial 64-byte blocks. For empty data the whole-size piece is 0 and the loop
        // never runs, leaving Finish alone.
        for (size_t piece : {c.data.size(), size_t{1}, size_t{63}, size_t{65}, size_t{4096}}) {
            Sha256Cpu hash;
            for (size_t at = 0; at < c.data.size(); at += piece)
                hash.Update(c.data.data() + at, std::min(piece, c.data.size() - at));
            // Unlike Sha256, whose Finish takes an output and returns a flag, Sha256Cpu::Finish
            // returns the digest itself.
            const Sha256Digest digest = hash.Finish();
            EXPECT_EQ(HexText(digest.data(), digest.size()), c.hex) << c.data.size() << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
}  // namespace qn
