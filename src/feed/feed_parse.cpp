/*
 * Turns feed bytes into FeedData: the text is normalized to UTF-8 and parsed as XML, and the root
 * must be named patcher_feed in any ASCII case. Attributes are read as trimmed wide strings
 * through TrimmedAttribute. A fresh FeedData is filled and moved into the caller's only at the
 * end, so any refusal leaves `out` as it was.
 */
#include "feed/feed.h"

#include <climits>

#include "base/text.h"
#include "base/values.h"
#include "xml/xml.h"

namespace qn {
namespace {

constexpr size_t kFeedMaxItems = 3;

std::wstring TrimmedAttribute(const XmlElement& element, const char* name, const char* default_text) {
    return TrimWide(Utf8ToWide(element.Attribute(name, default_text)));
}

}  // namespace

FeedItem ParseFeedItem(const XmlElement& element) {
    FeedItem item;
    item.type = TrimmedAttribute(element, "type", "");
    item.tag = TrimmedAttribute(element, "tag", "");
    item.date = TrimmedAttribute(element, "date", "");
    item.title = TrimmedAttribute(element, "title", "");
    item.link = TrimmedAttribute(element, "link", "");
    return item;
}

bool ParseFeed(const std::string& bytes, FeedData* out) {
    if (bytes.empty()) return false;
    XmlDocument document;
    if (!document.Parse(NormalizeToUtf8(bytes), nullptr)) return false;
    const XmlElement& root = document.root;
    if (!EqualsNoCaseAscii(root.name, "patcher_feed")) return false;

    FeedData result;
    result.loaded = true;
    result.status = TrimmedAttribute(root, "status", "offline");
    int64_t players = 0;
    // online is trimmed but kept as UTF-8 for ParseInt64; a missing, non-numeric or negative value
    // leaves players at -1. Example: " 42 " gives 42, "-3" gives -1.
    if (ParseInt64(TrimAscii(root.Attribute("online", "")), &players) && players >= 0) result.players = players;
    result.link = TrimmedAttribute(root, "link", "");
    for (const XmlElement& child : root.children) {
        if (EqualsNoCaseAscii(child.name, "banner")) {
            // A later banner replaces an earlier one.
            result.banner = ParseFeedItem(child);
            result.has_banner = true;
        } else if (EqualsNoCaseAscii(child.name, "item") && result.items.size() < kFeedMaxItems) {
            result.items.push_back(ParseFeedItem(child));
        }
    }
    *out = std::move(result);
    return true;
}

int FeedIntervalMs(int refresh_seconds) {
    if (refresh_seconds < kFeedMinRefreshSeconds) refresh_seconds = kFeedMinRefreshSeconds;
    // A skin may write any 32-bit number; the product in milliseconds must still fit.
    if (refresh_seconds > INT_MAX / 1000) refresh_seconds = INT_MAX / 1000;
    // Example: 10 becomes 15000, 60 becomes 60000, and 3000000 is capped at 2147483, giving
    // 2147483000.
    return refresh_seconds * 1000;
}

}  // namespace qn
