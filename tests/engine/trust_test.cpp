// The trust rules the patcher and check-server share, on parsed documents: which configuration and which list
// each policy refuses, and by which rule. Signatures are not involved here (base/signing.h has their rule).
#include <gtest/gtest.h>

#include "engine/trust.h"
#include "skin/locale.h"

namespace qn {
namespace {

// Runs the configuration and file-list trust checks over small parsed documents and compares only
// the rule each check reports. A policy holding one key from SomeKey stands for a signed setup,
// and an empty key list stands for an unsigned one. Each table row builds one policy and one
// document, so each row leads to one outcome. UtcTimes and LzWorstCase cover two helper
// calculations.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// 2027-01-01T00:00:00Z, worked out by hand: 57 years of 365 days plus 14 leap days.
constexpr int64_t kNow = (57 * 365 + 14) * 86400ll;

// The curve's generator point: the rules only ask whether there is a key.
PublicKeyP256 SomeKey() {
    PublicKeyP256 key;
    std::string bad;
    std::vector<PublicKeyP256> keys;
    EXPECT_TRUE(ParsePublicKeyList("ecdsa-p256:axfR8uEsQkf4vOblY6RA8ncDfYEt6zOg9KE5RdiYwpZP40Li/hp/m47n60p8D54WK84zV2"
                                   "sxXs7LtkBoN79R9Q==",
                                   &keys, &bad));
    return keys.empty() ? key : keys[0];
}

// Parses with the default locale table and a fixed source address. A parse failure fails the test
// and prints the XML, and the config is returned as the parser left it.
RemoteConfig Parse(const std::string& xml) {
    LocaleTable locale;
    locale.LoadDefaults();
    RemoteConfig config;
    std::wstring error;
    EXPECT_TRUE(ParseRemoteConfigText(Bytes(xml), L"https://h/c.xml", locale, &config, &error)) << xml;
    return config;
}

// The rows show which rules depend on a key. With an empty key list, a lower serial or a past
// expiry passes. Channel, pin syntax, patcher size and the https requirement are enforced either
// way. Channel names compare without regard to case, and a config with no channel passes only the
// live channel.
TEST(TrustRules, Configuration) {
    const std::string source = "<foreground_patch crcpatch_url='https://h/v1/'/>";
    struct Case {
        const char* name;
        std::string root;  // attributes of the root element
        std::string children;
        bool signed_policy;
        std::string channel;
        // The highest serial already accepted. A config serial equal to it passes, and one below
        // it is Rollback.
        int64_t accepted;
        bool require_https;
        TrustRule rule;
    };
    // Sixty-four hex digits, the text length of a SHA-256 digest. The three-digit 'abc' pin is
    // refused as PinInvalid.
    const std::string pin = " qn_list_sha256='" + std::string(64, 'a') + "'";
    // The expiry rows sit one second apart around kNow. A time equal to now already counts as
    // expired, only a later one passes, and a spelling other than the Z form is ExpiresInvalid.
    const Case cases[] = {
        {"an older tree, signed", " qn_serial='3'", source, true, "live", 3, false, TrustRule::Ok},
        {"an older tree, unsigned", "", source, false, "live", 0, false, TrustRule::Ok},
        {"the channel written in other case", " qn_channel='Beta'", source, false, "beta", 0, false, TrustRule::Ok},
        {"another channel, unsigned too", " qn_channel='beta'", source, false, "live", 0, false,
         TrustRule::WrongChannel},
        {"no channel for a beta skin", "", source, true, "beta", 0, false, TrustRule::WrongChannel},
        {"a lower serial", " qn_serial='2'", source, true, "live", 3, false, TrustRule::Rollback},
        {"a lower serial without a key counts for nothing", " qn_serial='2'", source, false, "live", 3, false,
         TrustRule::Ok},
        {"a serial that is no number", " qn_serial='x'", source, true, "live", 0, false, TrustRule::SerialInvalid},
        {"expired a second ago", " qn_expires='2026-12-31T23:59:59Z'", source, true, "live", 0, false,
         TrustRule::Expired},
        {"expires at this very second", " qn_expires='2027-01-01T00:00:00Z'", source, true, "live", 0, false,
         TrustRule::Expired},
        {"expires in a second", " qn_expires='2027-01-01T00:00:01Z'", source, true, "live", 0, false, TrustRule::Ok},
        {"expired, without a key", " qn_expires='2020-01-01T00:00:00Z'", source, false, "live", 0, false,
         TrustRule::Ok},
        {"an expiry in another spelling", " qn_expires='2027-01-01 00:00:00'", source, true, "live", 0, false,
         TrustRule::ExpiresInvalid},
        {"a pin that is no digest", "", "<foreground_patch crcpatch_url='https://h/v1/' qn_list_sha256='abc'/>",
         false, "live", 0, false, TrustRule::PinInvalid},
        {"a good pin", "", "<foreground_patch crcpatch_url='https://h/v1/'" + pin + "/>", true, "live", 0, false,
         TrustRule::Ok},
        {"a patcher size that is no number", " qn_patcher_size='-1'", source, false, "live", 0, false,
         TrustRule::PatcherSizeInvalid},
        {"an http mirror under require_https", "",
         "<foreground_patch crcpatch_url='https://h/v1/'><mirror url='http://m/'/></foreground_patch>", false,
         "live", 0, true, TrustRule::HttpAddress},
        {"an http notice under require_https", " notice_url='http://h/n.html'", source, false, "live", 0, true,
         TrustRule::HttpAddress},
        {"an https notice under require_https", " notice_url='https://h/n.html'", source, false, "live", 0, true,
         TrustRule::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteConfig config = Parse("<rilvane_config" + c.root + ">" + c.children + "</rilvane_config>");
        UpdatePolicy policy;
        if (c.signed_policy) policy.keys = {SomeKey()};
        policy.channel = c.channel;
        policy.require_https = c.require_https;
        // Only the rule is compared; the rest of the result is not checked.
        EXPECT_EQ(CheckConfigRules(config, policy, c.accepted, kNow).rule, c.rule);
    }
}

// The config carries serial 5 and two sources. The a/ source pins 64 '1' digits, which as bytes
// are 32 times 0x11 and so equal `pinned`; b/ pins nothing. A pin mismatch is refused even without
// a key. A list serial below 5 is Rollback, but a missing one is Rollback only when a key is
// present. A list naming another channel is refused without a key.
TEST(TrustRules, List) {
    const RemoteConfig config =
        Parse("<rilvane_config qn_serial='5'><foreground_patch crcpatch_url='https://h/a/' qn_list_sha256='" +
              std::string(64, '1') + "'/><foreground_patch crcpatch_url='https://h/b/'/></rilvane_config>");
    Sha256Digest pinned;
    pinned.fill(0x11);
    Sha256Digest other;
    other.fill(0x22);
    // One entry carrying its sha256 field; the last row drops that field to reach HashMissing.
    const std::string hashed = "cbf43926 9 sha256=" + std::string(64, '0') + " - a.bin\n";
    struct Case {
        const char* name;
        std::string body;
        const Sha256Digest* digest;
        const wchar_t* source;
        bool signed_policy;
        TrustRule rule;
    };
    const Case cases[] = {
        {"the pinned list", "# qn_serial 5\n" + hashed, &pinned, L"https://h/a/", true, TrustRule::Ok},
        {"another list where one is pinned", "# qn_serial 5\n" + hashed, &other, L"https://h/a/", true,
         TrustRule::ListMismatch},
        {"another list where one is pinned, unsigned too", hashed, &other, L"https://h/a/", false,
         TrustRule::ListMismatch},
        {"a source without a pin", "# qn_serial 5\n" + hashed, &other, L"https://h/b/", true, TrustRule::Ok},
        {"an older release's list", "# qn_serial 4\n" + hashed, &other, L"https://h/b/", true, TrustRule::Rollback},
        {"a list without its serial", hashed, &other, L"https://h/b/", true, TrustRule::Rollback},
        {"a list without its serial, unsigned", hashed, &other, L"https://h/b/", false, TrustRule::Ok},
        {"another channel's list", "# qn_serial 5\n# qn_channel beta\n" + hashed, &other, L"https://h/b/", false,
         TrustRule::WrongChannel},
        {"the live channel named", "# qn_serial 5\n# qn_channel live\n" + hashed, &other, L"https://h/b/", true,
         TrustRule::Ok},
        {"an entry without its hash", "# qn_serial 5\ncbf43926 9 a.bin\n", &other, L"https://h/b/", true,
         TrustRule::HashMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FileEntry> list;
        std::wstring error;
        // Parsing has to succeed, so each refusal below comes from CheckListRules. The digest is
        // chosen by the row, not computed from the body.
        ASSERT_TRUE(ParseFileList(Bytes(c.body), &list, &error));
        UpdatePolicy policy;
        if (c.signed_policy) policy.keys = {SomeKey()};
        EXPECT_EQ(CheckListRules(Bytes(c.body), *c.digest, list, config, c.source, policy).rule, c.rule);
    }
}

// Only the exact form YYYY-MM-DDTHH:MM:SSZ is read, with a lower-case z allowed too. A missing
// zone, an offset, a one-digit month, hour 24 and days that do not exist are refused, and so is
// the 1900 date, although that day exists. In the 2000 row, 10957 days reach 2000-01-01 and 60
// more run through February 29, so (10957 + 60) × 86400 − 1 = 951868799.
TEST(TrustRules, UtcTimes) {
    struct Case {
        const char* text;
        bool ok;
        int64_t seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", true, 0},
        {"2027-01-01T00:00:00Z", true, kNow},
        {"2000-02-29T23:59:59z", true, 951868799},  // a leap day of a year divisible by 400
        {"1900-02-28T00:00:00Z", false, 0},
        {"2100-02-29T00:00:00Z", false, 0},  // 2100 is no leap year
        {"2027-04-31T00:00:00Z", false, 0},
        {"2027-01-01T24:00:00Z", false, 0},
        {"2027-01-01T00:00:00", false, 0},
        {"2027-1-01T00:00:00Z", false, 0},
        {"2027-01-01T00:00:00+00:00", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts at -1, so the 1970 row's expected 0 shows that the parse wrote the value.
        int64_t seconds = -1;
        EXPECT_EQ(ParseUtcTime(c.text, &seconds), c.ok);
        if (c.ok) {
            EXPECT_EQ(seconds, c.seconds);
        }
    }
}

// Worked bounds: an empty input is still allowed 75 bytes, and 1600 bytes of input are allowed
// 1775.
TEST(TrustRules, LzWorstCase) {
    EXPECT_EQ(LzWorstCaseBytes(0), 75u);
    EXPECT_EQ(LzWorstCaseBytes(1600), 1600u + 100 + 75);
}

}  // namespace
}  // namespace qn
