/*
 * The fetched remote configuration and file list are checked against the build's update policy.
 * Each check returns a TrustVerdict naming the first broken rule, the field involved, the value
 * found and the value expected, and a default verdict means everything passed. Checks that hold
 * without a key come first and return early for an unsigned policy, followed by the key-only
 * checks on serials, expiry and per-file hashes. TrustRuleLocaleKey and TrustRuleDetail turn a
 * verdict into a locale key and an extra detail line.
 */
#include "engine/trust.h"

#include "base/text.h"
#include "base/values.h"

namespace qn {
namespace {

std::wstring Wide(const std::string& text) { return Utf8ToWide(text); }

// The text fields default to empty for rules that have no field or value to report.
TrustVerdict Refuse(TrustRule rule, std::wstring what = L"", std::wstring value = L"", std::wstring expected = L"") {
    TrustVerdict verdict;
    verdict.rule = rule;
    verdict.what = std::move(what);
    verdict.value = std::move(value);
    verdict.expected = std::move(expected);
    return verdict;
}

std::wstring DecimalText(int64_t value) { return std::to_wstring(static_cast<long long>(value)); }

// The text after "# <name> " on the first such comment line, or empty.
std::string CommentValue(const std::vector<uint8_t>& body, const std::string& name) {
    // The trailing space in the prefix means "# qn_channelx live" does not match "qn_channel";
    // lines are trimmed first, so indented comments still count.
    const std::string prefix = "# " + name + " ";
    const char* text = reinterpret_cast<const char*>(body.data());
    // A final line without a newline ends with `end` at the body size, and begin = end + 1 then
    // stops the loop.
    for (size_t begin = 0; begin < body.size();) {
        size_t end = begin;
        while (end < body.size() && text[end] != '\n') ++end;
        const std::string line = TrimAscii(std::string(text + begin, end - begin));
        // Only the first matching line counts; later duplicates are ignored, and a line with
        // nothing after the prefix yields empty.
        if (line.compare(0, prefix.size(), prefix) == 0) return TrimAscii(line.substr(prefix.size()));
        begin = end + 1;
    }
    return std::string();
}

}  // namespace

// Order is sources, then every mirror of every source, then the patcher and notice addresses; the
// last two are skipped when empty, while sources are not filtered.
std::vector<std::pair<std::wstring, std::wstring>> ConfigAddresses(const RemoteConfig& config) {
    std::vector<std::pair<std::wstring, std::wstring>> addresses;
    for (const std::wstring& source : config.sources) addresses.emplace_back(L"crcpatch_url", source);
    for (const auto& source_mirrors : config.mirrors)
        for (const std::wstring& mirror : source_mirrors.second) addresses.emplace_back(L"mirror", mirror);
    if (!config.qn_patcher_url.empty()) addresses.emplace_back(L"qn_patcher_url", config.qn_patcher_url);
    if (!config.notice_url.empty()) addresses.emplace_back(L"notice_url", config.notice_url);
    return addresses;
}

TrustVerdict CheckConfigRules(const RemoteConfig& config, const UpdatePolicy& policy, int64_t accepted_serial,
                              int64_t now) {
    // The first non-https address fails, and its config key and URL are reported.
    if (policy.require_https)
        for (const auto& address : ConfigAddresses(config))
            if (!IsHttpsUrl(address.second)) return Refuse(TrustRule::HttpAddress, address.first, address.second);
    // Without a key too: a build for one channel never takes another channel's release.
    if (!EqualsNoCaseAscii(config.qn_channel, policy.channel))
        return Refuse(TrustRule::WrongChannel, L"qn_channel", Wide(config.qn_channel), Wide(policy.channel));
    // A non-empty bad_list_pin is carried as `what`, which TrustRuleDetail prints after
    // "qn_list_sha256 geçersiz: ".
    if (!config.bad_list_pin.empty()) return Refuse(TrustRule::PinInvalid, config.bad_list_pin);
    if (!config.qn_patcher_size_valid) return Refuse(TrustRule::PatcherSizeInvalid, L"qn_patcher_size");
    // Without a key, the checks stop here.
    if (!policy.Signed()) return TrustVerdict();

    if (!config.qn_serial_valid) return Refuse(TrustRule::SerialInvalid, L"qn_serial");
    // An equal serial passes and only a lower one is a rollback: accepted 12 with qn_serial 11
    // refuses with value "11" and expected "12".
    if (config.qn_serial < accepted_serial)
        return Refuse(TrustRule::Rollback, L"qn_serial", DecimalText(config.qn_serial), DecimalText(accepted_serial));
    if (!config.qn_expires_valid) return Refuse(TrustRule::ExpiresInvalid, L"qn_expires");
    // Expiry applies only when set, and reaching the exact expiry instant already counts as
    // expired.
    if (config.qn_expires_set && now >= config.qn_expires)
        return Refuse(TrustRule::Expired, L"qn_expires", DecimalText(config.qn_expires), DecimalText(now));
    return TrustVerdict();
}

TrustVerdict CheckListRules(const std::vector<uint8_t>& body, const Sha256Digest& list_sha256,
                            const std::vector<FileEntry>& list, const RemoteConfig& config,
                            const std::wstring& source, const UpdatePolicy& policy) {
    const auto pin = config.list_sha256.find(source);
    // Only a source that the configuration pins is compared; an unpinned source passes this check.
    if (pin != config.list_sha256.end() && pin->second != list_sha256)
        return Refuse(TrustRule::ListMismatch, L"crclist", Wide(HexText(list_sha256.data(), list_sha256.size())),
                      Wide(HexText(pin->second.data(), pin->second.size())));
    // A list without a channel comment counts as channel "live".
    const std::string channel = FileListChannel(body);
    if (!EqualsNoCaseAscii(channel, policy.channel))
        return Refuse(TrustRule::WrongChannel, L"", Wide(channel), Wide(policy.channel));
    if (!policy.Signed()) return TrustVerdict();

    int64_t list_serial = 0;
    const bool has_serial = FileListSerial(body, &list_serial);
    // A list whose serial is missing or below the configuration's is a rollback; a missing serial
    // is reported as "yok".
    if (!has_serial || list_serial < config.qn_serial)
        return Refuse(TrustRule::Rollback, L"crclist", has_serial ? DecimalText(list_serial) : std::wstring(L"yok"),
                      DecimalText(config.qn_serial));
    // The first entry without a SHA-256 fails the list and is reported by its path.
    for (const FileEntry& entry : list)
        if (!entry.sha256_known) return Refuse(TrustRule::HashMissing, entry.path);
    return TrustVerdict();
}

std::string FileListChannel(const std::vector<uint8_t>& body) {
    const std::string channel = CommentValue(body, "qn_channel");
    return channel.empty() ? std::string("live") : channel;
}

const char* TrustRuleLocaleKey(TrustRule rule) {
    switch (rule) {
        case TrustRule::HttpAddress: return "QN_HTTPS_REQUIRED";
        case TrustRule::Rollback: return "QN_ROLLBACK";
        case TrustRule::WrongChannel: return "QN_WRONG_CHANNEL";
        case TrustRule::Expired: return "QN_CONFIG_EXPIRED";
        case TrustRule::ListMismatch: return "QN_LIST_MISMATCH";
        case TrustRule::HashMissing: return "QN_HASH_MISSING";
        // Ok, SerialInvalid, ExpiresInvalid, PinInvalid and PatcherSizeInvalid all share the
        // general invalid-configuration key.
        default: return "QN_INVALID_CONFIG";
    }
}

std::wstring TrustRuleDetail(const TrustVerdict& v) {
    switch (v.rule) {
        case TrustRule::Ok: return std::wstring();
        case TrustRule::HttpAddress: return v.what + L": " + v.value;
        case TrustRule::SerialInvalid: return L"qn_serial geçersiz";
        case TrustRule::Rollback:
            // `what` tells a configuration rollback (compared with the stored serial) from a list
            // rollback (compared with the configuration's serial).
            if (v.what == L"qn_serial") return L"qn_serial " + v.value + L", daha önce kabul edilen " + v.expected;
            return L"qn_serial " + v.value + L", yapılandırmanın " + v.expected;
        case TrustRule::WrongChannel:
            return (v.what.empty() ? std::wstring() : v.what + L": ") + L"kanal \"" + v.value +
                   L"\", bu patcherın kanalı \"" + v.expected + L"\"";
        case TrustRule::ExpiresInvalid: return L"qn_expires geçersiz (beklenen biçim: YYYY-AA-GGTSS:DD:SSZ)";
        case TrustRule::Expired: return L"qn_expires";
        case TrustRule::PinInvalid: return L"qn_list_sha256 geçersiz: " + v.what;
        case TrustRule::ListMismatch: return L"SHA-256 " + v.value + L", yapılandırmanın " + v.expected;
        case TrustRule::HashMissing: return std::wstring();
        case TrustRule::PatcherSizeInvalid: return L"qn_patcher_size geçersiz";
    }
    return std::wstring();
}

// Used as the download limit for a compressed patcher: a signed size of 1600 allows 1600 + 100 +
// 71 + 4 = 1775 bytes.
uint64_t LzWorstCaseBytes(uint64_t size) { return size + size / 16 + 71 + 4; }

}  // namespace qn
