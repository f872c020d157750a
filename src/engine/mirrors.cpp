/*
 * Keeps, per source, its base addresses (mirror 0 being the source itself) with each one's running
 * request count and the time until which it is set aside. Acquire picks a mirror and counts the
 * request, Release uncounts it, SetAside marks a failure, and Address moves a URL onto the chosen
 * base. A source not in the map has only itself: Count gives 1 and Acquire gives 0. One mutex
 * guards every method.
 */
#include "engine/mirrors.h"

namespace qn {

void MirrorBoard::Reset(const std::map<std::wstring, std::vector<std::wstring>>& mirrors) {
    std::lock_guard<std::mutex> hold(lock_);
    sources_.clear();
    for (const auto& item : mirrors) {
        // A source with an empty mirror list gets no entry.
        if (item.second.empty()) continue;
        std::vector<Mirror>& list = sources_[item.first];
        list.push_back(Mirror{item.first, 0, 0});
        for (const std::wstring& base : item.second) list.push_back(Mirror{base, 0, 0});
    }
}

int MirrorBoard::Count(const std::wstring& source) const {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = sources_.find(source);
    return found == sources_.end() ? 1 : static_cast<int>(found->second.size());
}

int MirrorBoard::Acquire(const std::wstring& source, uint64_t now_ms, uint32_t avoid) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = sources_.find(source);
    if (found == sources_.end()) return 0;
    std::vector<Mirror>& list = found->second;
    // A mirror that served bad bytes of the file is worse than one that is only unreachable for a while.
    bool all_avoided = true;
    // Example: three mirrors and avoid 0b111 make every mirror a candidate again. A mirror at
    // index 32 or above has bit 0, so it is never avoided.
    for (size_t i = 0; i < list.size(); ++i)
        if (!(avoid & Bit(static_cast<int>(i)))) all_avoided = false;
    const auto candidate = [&](size_t i) { return all_avoided || !(avoid & Bit(static_cast<int>(i))); };
    int best = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (!candidate(i) || list[i].aside_until_ms > now_ms) continue;
        if (best < 0 || list[i].running < list[best].running) best = static_cast<int>(i);
    }
    // There is always at least one candidate, so this pass always sets best.
    if (best < 0) {
        for (size_t i = 0; i < list.size(); ++i)
            if (candidate(i) && (best < 0 || list[i].aside_until_ms < list[best].aside_until_ms))
                best = static_cast<int>(i);
    }
    ++list[best].running;
    return best;
}

void MirrorBoard::Release(const std::wstring& source, int mirror) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = sources_.find(source);
    if (found == sources_.end() || mirror < 0 || mirror >= static_cast<int>(found->second.size())) return;
    // The count stays at zero on an extra Release.
    if (found->second[mirror].running > 0) --found->second[mirror].running;
}

bool MirrorBoard::SetAside(const std::wstring& source, int mirror, uint64_t now_ms) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = sources_.find(source);
    if (found == sources_.end() || mirror < 0 || mirror >= static_cast<int>(found->second.size())) return false;
    std::vector<Mirror>& list = found->second;
    list[mirror].aside_until_ms = now_ms + kSetAsideMs;
    for (const Mirror& m : list)
        if (m.aside_until_ms <= now_ms) return true;
    return false;
}

std::wstring MirrorBoard::Address(const std::wstring& source, int mirror, const std::wstring& url) const {
    std::lock_guard<std::mutex> hold(lock_);
    const auto found = sources_.find(source);
    // Mirror 0 is the source's own base, so its URL is returned as is.
    if (found == sources_.end() || mirror <= 0 || mirror >= static_cast<int>(found->second.size())) return url;
    if (url.compare(0, source.size(), source) != 0) return url;
    return found->second[mirror].base + url.substr(source.size());
}

}  // namespace qn
