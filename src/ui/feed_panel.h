#pragma once
// What the news panel shows of a feed snapshot: the status text with its colour and dot, the player count,
// the banner and three news rows with their click targets. Pure functions over the control states; the
// App calls them when the feed thread reports.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "feed/feed.h"
#include "skin/skin.h"
#include "ui/render.h"

namespace qn {

// 1234567 as "1.234.567"; negative numbers keep their sign in front.
std::wstring FormatThousandsDotted(int64_t value);

// Tag colours of the news items by type ("guncelleme", "duyuru", "etkinlik", "bilgilendirme", compared
// exactly); 0 for every other type.
uint32_t FeedTagColor(const std::wstring& type);

// One row of the panel: the texts of `prefix` + "_TAG", "_DATE", "_TITLE" (empty without an item), the
// tag's colour (not for the banner), and the address `link_map` keeps for `row_id`.
void FillFeedRow(const Skin& skin, const std::string& prefix, const std::string& row_id, const FeedItem* item,
                 const std::wstring& feed_link, std::vector<ControlState>* states,
                 std::map<std::string, std::wstring>* link_map);

// The whole panel from a feed snapshot: status text and colour, the one visible status dot, the player
// count, and (once a feed has loaded) the banner and the three rows with their visibility.
void MapFeedToControls(const Skin& skin, const FeedData& data, std::vector<ControlState>* states,
                       std::map<std::string, std::wstring>* link_map);

}  // namespace qn
