#pragma once
// Which base address of a source serves the next request. A source may name mirrors: other base addresses
// holding the same files. Requests are spread over the mirrors that answer, the least busy first; a mirror
// that fails (no connection, a server error, a missing file, a wrong size) is set aside for a while and
// the others take its work. Any thread. Portable: the clock comes in as a parameter.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qn {

class MirrorBoard {
public:
    // How long a failed mirror is left alone before it is tried again.
    static constexpr uint64_t kSetAsideMs = 30000;

    // Forgets everything; then each source (its base address, as in FileEntry::source_url) has `mirrors`
    // after it, the source itself being mirror 0. Sources not named have only themselves.
    void Reset(const std::map<std::wstring, std::vector<std::wstring>>& mirrors);
    // How many base addresses `source` has (at least 1).
    int Count(const std::wstring& source) const;
    // The mirror for the next request of `source` at `now_ms`: of those not set aside, the one with the
    // fewest requests running, the lower number on a tie; when every one is set aside, the one whose time
    // out ends first. Mirrors whose bit is in `avoid` (bit n: mirror n) served bad bytes of this file: they
    // are taken only when every mirror is in it. The request counts as running until Release.
    int Acquire(const std::wstring& source, uint64_t now_ms, uint32_t avoid = 0);
    void Release(const std::wstring& source, int mirror);
    // Mirror `mirror` failed at `now_ms`: set aside for kSetAsideMs. True when another mirror of the source
    // is not set aside, so the work can go there at once.
    bool SetAside(const std::wstring& source, int mirror, uint64_t now_ms);
    // The bit of mirror `mirror` in an avoid mask; 0 for mirrors past the mask's 32 bits.
    static uint32_t Bit(int mirror) { return mirror >= 0 && mirror < 32 ? 1u << mirror : 0; }
    // `url` (an address under `source`) moved onto mirror `mirror`: the source's part of it replaced by the
    // mirror's base. Unchanged for mirror 0 or an address not under the source.
    std::wstring Address(const std::wstring& source, int mirror, const std::wstring& url) const;

private:
    struct Mirror {
        std::wstring base;
        uint64_t aside_until_ms = 0;
        int running = 0;
    };
    mutable std::mutex lock_;
    std::map<std::wstring, std::vector<Mirror>> sources_;  // guarded by lock_; only sources with mirrors
};

}  // namespace qn
