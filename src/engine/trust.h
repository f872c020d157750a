#pragma once
// The rules a configuration and every file list must pass before an update uses them: https only, the channel
// the release is for, the list the configuration pins for each source, the serial that stops a replayed older
// release, freshness, and the SHA-256 of every file. The patcher and the operators' check-server both call
// these, so they refuse exactly the same documents. Pure functions: no state, no log, no network.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/signing.h"
#include "engine/records.h"

namespace qn {

// What the skin says about trusting updates.
struct UpdatePolicy {
    std::vector<PublicKeyP256> keys;  // signed updates when not empty
    int threshold = 1;                // valid signature lines from this many different keys
    std::string channel = "live";
    int64_t min_serial = 0;  // the oldest release this build may ever accept
    bool require_https = false;
    bool Signed() const { return !keys.empty(); }
};

enum class TrustRule {
    Ok,
    HttpAddress,     // require_https and an http address (what, value)
    SerialInvalid,   // qn_serial present but no number
    Rollback,        // serial lower than accepted (value, expected); for a list also a missing line
    WrongChannel,    // value: the document's channel, expected: the skin's
    ExpiresInvalid,  // qn_expires present but not a time
    Expired,         // value: qn_expires as written
    PinInvalid,      // a qn_list_sha256 that is not 64 hex digits (what: the source)
    ListMismatch,    // the list is not the one the configuration pins (value: its SHA-256)
    HashMissing,     // a signed list's entry without sha256= (what: the path)
    PatcherSizeInvalid,
};

struct TrustVerdict {
    TrustRule rule = TrustRule::Ok;
    std::wstring what;
    std::wstring value;
    std::wstring expected;
    bool ok() const { return rule == TrustRule::Ok; }
};

// Every address a configuration makes the patcher open, as (what, address), in the order they are checked.
std::vector<std::pair<std::wstring, std::wstring>> ConfigAddresses(const RemoteConfig& config);

// The rules for a parsed configuration. `accepted_serial` is the highest serial accepted before (the skin's
// minimum included), `now` the current time in seconds since 1970 UTC.
TrustVerdict CheckConfigRules(const RemoteConfig& config, const UpdatePolicy& policy, int64_t accepted_serial,
                              int64_t now);

// The rules for one source's list, fetched from any of its bases: `source` is the source's own base URL.
// `list_sha256` is the SHA-256 of `body`.
TrustVerdict CheckListRules(const std::vector<uint8_t>& body, const Sha256Digest& list_sha256,
                            const std::vector<FileEntry>& list, const RemoteConfig& config,
                            const std::wstring& source, const UpdatePolicy& policy);

// The channel a list names in its comment line "# qn_channel NAME"; "live" when it has none.
std::string FileListChannel(const std::vector<uint8_t>& body);

// The patcher's locale key for a refusal, and its detail line (Turkish, after the locale text).
const char* TrustRuleLocaleKey(TrustRule rule);
std::wstring TrustRuleDetail(const TrustVerdict& verdict);

// The most bytes an ".lz" of a `size`-byte file can take: the LZO1X worst case plus the 4-byte header.
uint64_t LzWorstCaseBytes(uint64_t size);

}  // namespace qn
