/*
 * Tests the skin package format by building images byte by byte and checking Parse, Find and
 * SerializeSkinPackage. An image starts with the magic QNSK, a version and an entry count. Each
 * entry follows as a 16-bit name length, the name, a 32-bit data size and the data. A CRC-32 of
 * all preceding bytes closes the image, and every number is little-endian. Parse must report the
 * first failing check in the order length and magic, CRC, version, count, then entry bounds.
 * Serialize must produce exactly the bytes Parse reads.
 */
#include "skin/package.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/crc32.h"

namespace qn {
namespace {

// Builds a package image field by field, so a test shows exactly which bytes it feeds in.
struct Bytes {
    std::vector<uint8_t> b;
    Bytes& Str(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Each integer is written low byte first, matching the little-endian fields Parse reads.
    Bytes& U16(uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Bytes& U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes& Entry(const std::string& name, const std::string& data) {
        return U16(static_cast<uint16_t>(name.size())).Str(name).U32(static_cast<uint32_t>(data.size())).Str(data);
    }
    // Appends the CRC-32 of everything so far.
    std::vector<uint8_t> Sealed() const {
        // Sealing works on a copy, so the same builder can still be extended or sealed again.
        Bytes copy = *this;
        copy.U32(Crc32(b.data(), b.size()));
        return copy.b;
    }
};

// The header is 12 bytes: 4 of magic, 4 of version and 4 of count.
Bytes Header(uint32_t count, uint32_t version = 1) { return Bytes().Str("QNSK").U32(version).U32(count); }

std::string Data(const std::vector<uint8_t>* data) {
    return data == nullptr ? "<none>" : std::string(data->begin(), data->end());
}

TEST(SkinPackage, EmptyPackageWithKnownChecksum) {
    // CRC-32 of the 12 header bytes, worked out with an independent implementation (zlib).
    const std::vector<uint8_t> image = Header(0).U32(0x9A7B42EA).b;
    SkinPackage package;
    package.entries.push_back({"old", {}});
    std::wstring error = L"unchanged";
    EXPECT_TRUE(package.Parse(image.data(), image.size(), &error));
    // A successful Parse replaces what the package held, so the stale entry is gone.
    EXPECT_TRUE(package.entries.empty());
    EXPECT_EQ(error, L"unchanged");
}

TEST(SkinPackage, RejectsDamagedPackagesInOrderOfChecks) {
    std::vector<uint8_t> flipped = Header(1).Entry("a", "xyz").Sealed();
    // Byte 14 is the entry name a, after 12 header bytes and the 2-byte name length, so only the
    // CRC can catch the change.
    flipped[14] ^= 0x01;
    std::vector<uint8_t> flipped_version = Header(1, 2).Entry("a", "xyz").Sealed();
    // Byte 12 is the low byte of the name length. This image also carries version 2, so the CRC
    // error shows the CRC is checked before the version.
    flipped_version[12] ^= 0x80;
    std::vector<uint8_t> bad_checksum = Header(0).Sealed();
    bad_checksum.back() ^= 0x01;
    std::vector<uint8_t> short_image = Header(0).Sealed();
    // Dropping one byte leaves 15, one less than a header plus its CRC.
    short_image.pop_back();
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        const wchar_t* error;
    };
    // Counts above 4096 are rejected. A declared size or name length that reaches into the last
    // four bytes fails, because those bytes belong to the CRC. A size of 0xFFFFFFFF must fail
    // rather than wrap around.
    const Case cases[] = {
        {"empty", {}, L"Skin paketi bulunamadi ya da bozuk."},
        {"15 bytes", short_image, L"Skin paketi bulunamadi ya da bozuk."},
        {"wrong magic", Bytes().Str("QNSX").U32(1).U32(0).Sealed(), L"Skin paketi bulunamadi ya da bozuk."},
        {"magic in lower case", Bytes().Str("qnsk").U32(1).U32(0).Sealed(), L"Skin paketi bulunamadi ya da bozuk."},
        {"flipped data byte", flipped, L"Skin paketi bozuk (CRC)."},
        {"flipped byte, bad version too", flipped_version, L"Skin paketi bozuk (CRC)."},
        {"flipped checksum byte", bad_checksum, L"Skin paketi bozuk (CRC)."},
        {"version 2", Header(0, 2).Sealed(), L"Skin paketi surumu desteklenmiyor."},
        {"version 0", Header(0, 0).Sealed(), L"Skin paketi surumu desteklenmiyor."},
        {"4097 entries", Header(4097).Sealed(), L"Skin paketi bozuk (adet)."},
        {"count 0xFFFFFFFF", Header(0xFFFFFFFF).Sealed(), L"Skin paketi bozuk (adet)."},
        {"data runs into checksum", Header(1).U16(1).Str("a").U32(4).Str("xyz").Sealed(), L"Skin paketi bozuk."},
        {"data size near 4 GiB", Header(1).U16(1).Str("a").U32(0xFFFFFFFF).Str("xyz").Sealed(),
         L"Skin paketi bozuk."},
        {"3 declared, 2 held", Header(3).Entry("a", "1").Entry("b", "2").Sealed(), L"Skin paketi bozuk."},
        {"name runs into checksum", Header(1).U16(0xFFFF).Str("abc").Sealed(), L"Skin paketi bozuk."},
        {"size field cut short", Header(1).U16(1).Str("a").U16(0).Sealed(), L"Skin paketi bozuk."},
        {"one stray byte", Header(1).Str("x").Sealed(), L"Skin paketi bozuk."},
    };
    for (const Case& c : cases) {
        SkinPackage package;
        std::wstring error;
        EXPECT_FALSE(package.Parse(c.image.data(), c.image.size(), &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    SkinPackage package;
    std::wstring error;
    // A null pointer is treated like an empty image, whatever size comes with it.
    EXPECT_FALSE(package.Parse(nullptr, 100, &error));
    EXPECT_EQ(error, L"Skin paketi bulunamadi ya da bozuk.");
}

TEST(SkinPackage, ReadsEntriesAndIgnoresTrailingBytes) {
    // Entries past the declared count and the stray text are ignored, yet Sealed covers them, so
    // the CRC spans the whole image. Empty names, empty data and data containing a zero byte are
    // kept as they are.
    const std::vector<uint8_t> image =
        Header(3).Entry("skin.xml", "<skin/>").Entry("", "").Entry("main.png", std::string("\0\x89PNG", 5))
            .Entry("not.counted", "zz").Str("trailing junk").Sealed();
    SkinPackage package;
    std::wstring error;
    ASSERT_TRUE(package.Parse(image.data(), image.size(), &error)) << error;
    ASSERT_EQ(package.entries.size(), 3u);
    EXPECT_EQ(package.entries[0].name, "skin.xml");
    EXPECT_EQ(Data(&package.entries[0].data), "<skin/>");
    EXPECT_EQ(package.entries[1].name, "");
    EXPECT_TRUE(package.entries[1].data.empty());
    EXPECT_EQ(Data(&package.entries[2].data), std::string("\0\x89PNG", 5));
}

TEST(SkinPackage, AcceptsTheMostEntries) {
    // 4096 is the largest count accepted; 4097 is rejected in the cases above.
    Bytes image = Header(4096);
    for (int i = 0; i < 4096; ++i) image.Entry("", "");
    const std::vector<uint8_t> sealed = image.Sealed();
    SkinPackage package;
    std::wstring error;
    ASSERT_TRUE(package.Parse(sealed.data(), sealed.size(), &error)) << error;
    EXPECT_EQ(package.entries.size(), 4096u);
}

TEST(SkinPackage, FindLowerCasesOnlyTheRequest) {
    // Find lower-cases only the ASCII letters of the request and compares with stored names
    // unchanged. An entry stored with capitals can never be found, the first of two equal names
    // wins, multibyte bytes must match exactly, and a prefix does not match.
    const std::vector<uint8_t> image = Header(5)
                                           .Entry("skin.xml", "first")
                                           .Entry("Main.png", "capital")
                                           .Entry("skin.xml", "second")
                                           .Entry("\xC3\xA7.png", "small c cedilla")
                                           .Entry("x", "")
                                           .Sealed();
    SkinPackage package;
    ASSERT_TRUE(package.Parse(image.data(), image.size(), nullptr));
    EXPECT_EQ(Data(package.Find("Skin.XML")), "first");
    EXPECT_EQ(Data(package.Find("Main.png")), "<none>");
    EXPECT_EQ(Data(package.Find("main.png")), "<none>");
    EXPECT_EQ(Data(package.Find("\xC3\xA7.PNG")), "small c cedilla");
    EXPECT_EQ(Data(package.Find("\xC3\x87.png")), "<none>");
    EXPECT_EQ(Data(package.Find("skin.xm")), "<none>");
    // An entry with empty data returns a pointer to an empty vector, not null.
    EXPECT_EQ(Data(package.Find("X")), "");
}

TEST(SkinPackage, SerializeWritesTheFormatParseReads) {
    // The same two entries as the resource fixture of the Windows tests, with its independently computed CRC.
    const std::vector<uint8_t> expected = Header(2).Entry("skin.xml", "<skin/>").Entry("readme.txt", "").U32(0x3B005C5D).b;
    const std::vector<SkinPackageEntry> entries = {{"skin.xml", {'<', 's', 'k', 'i', 'n', '/', '>'}}, {"readme.txt", {}}};
    EXPECT_EQ(SerializeSkinPackage(entries), expected);

    SkinPackage package;
    std::wstring error;
    ASSERT_TRUE(package.Parse(expected.data(), expected.size(), &error)) << error;
    ASSERT_EQ(package.entries.size(), 2u);
    EXPECT_EQ(package.entries[0].name, entries[0].name);
    EXPECT_EQ(package.entries[0].data, entries[0].data);

    const std::vector<uint8_t> empty = SerializeSkinPackage({});
    EXPECT_EQ(empty, Header(0).U32(0x9A7B42EA).b);

    // What the format cannot hold gives no image at all rather than a damaged one.
    EXPECT_TRUE(SerializeSkinPackage({{std::string(65536, 'n'), {}}}).empty());
    // A 65536-byte name does not fit the 16-bit length and gives nothing, while 65535 fits: 12
    // header + 2 length + 65535 name + 4 size + 4 CRC bytes.
    EXPECT_EQ(SerializeSkinPackage({{std::string(65535, 'n'), {}}}).size(), 12u + 2 + 65535 + 4 + 4);
    // 4097 entries exceed the count Parse accepts, so nothing is written.
    EXPECT_TRUE(SerializeSkinPackage(std::vector<SkinPackageEntry>(4097)).empty());
}

}  // namespace
}  // namespace qn
