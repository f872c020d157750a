/*
 * Turns a feed snapshot into overrides on the control states of the news panel: the status text
 * and its colour, which status dot is shown, the player count, the banner, three news rows and the
 * click address of each row in link_map. MapFeedToControls drives the work and calls FillFeedRow
 * once per row. FillFeedRow writes the row texts through SetText, which finds text controls by id.
 * `states` runs parallel to skin.controls, so both public functions first grow it to the control
 * count before writing by index.
 */
#include "ui/feed_panel.h"

#include "base/format.h"

namespace qn {
namespace {

// With start position 0, rfind only tests for a match at index 0, so this is a prefix test.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::wstring FormatThousandsDotted(int64_t value) {
    const std::wstring digits = FormatInt64(value);
    // `first` is 1 when a minus sign leads, so the sign is copied as is and left out of the digit
    // count.
    const size_t first = !digits.empty() && digits[0] == L'-' ? 1 : 0;
    std::wstring result = digits.substr(0, first);
    const size_t count = digits.size() - first;
    for (size_t i = 0; i < count; ++i) {
        // A dot goes before a digit when the number of digits left is a multiple of three:
        // "1234567" (count 7) gets dots before i=1 and i=4, giving "1.234.567"; "-1234" gives
        // "-1.234".
        if (i > 0 && (count - i) % 3 == 0) result += L'.';
        result += digits[first + i];
    }
    return result;
}

uint32_t FeedTagColor(const std::wstring& type) {
    if (type == L"guncelleme") return 0xFFE8B460u;
    if (type == L"duyuru") return 0xFFD4C08Au;
    if (type == L"etkinlik") return 0xFFF08A5Au;
    if (type == L"bilgilendirme") return 0xFF8FC4DCu;
    // Zero means no colour; FillFeedRow turns it into color_override false.
    return 0;
}

namespace {

// Every text control with this id gets the text, and controls of other kinds with the same id are
// skipped. `states` must already be at least as long as skin.controls.
void SetText(const Skin& skin, const std::string& id, const std::wstring& text, std::vector<ControlState>* states) {
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        if (skin.controls[i].kind != ControlKind::Text || skin.controls[i].id != id) continue;
        (*states)[i].text_override = true;
        (*states)[i].text = text;
    }
}

}  // namespace

// The row's link is the item's own link, or the feed's link when there is no item or its link is
// empty. A row always gets an entry in link_map.
void FillFeedRow(const Skin& skin, const std::string& prefix, const std::string& row_id, const FeedItem* item,
                 const std::wstring& feed_link, std::vector<ControlState>* states,
                 std::map<std::string, std::wstring>* link_map) {
    // Grown before SetText and the colour loop write by control index.
    if (states->size() < skin.controls.size()) states->resize(skin.controls.size());
    // Without an item the texts are set to empty, not left alone, so an earlier item's text is
    // cleared.
    SetText(skin, prefix + "_TAG", item ? item->tag : std::wstring(), states);
    SetText(skin, prefix + "_DATE", item ? item->date : std::wstring(), states);
    SetText(skin, prefix + "_TITLE", item ? item->title : std::wstring(), states);
    // The banner never gets a tag colour; a colour of 0 turns the override off.
    const uint32_t colour = item && row_id != "NEWS_BANNER" ? FeedTagColor(item->type) : 0;
    const std::string tag_id = prefix + "_TAG";
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        // Unlike SetText, this matches a control of any kind that has the tag id.
        if (skin.controls[i].id != tag_id) continue;
        (*states)[i].color_override = colour != 0;
        (*states)[i].color = colour;
    }
    (*link_map)[row_id] = item && !item->link.empty() ? item->link : feed_link;
}

void MapFeedToControls(const Skin& skin, const FeedData& data, std::vector<ControlState>* states,
                       std::map<std::string, std::wstring>* link_map) {
    if (states->size() < skin.controls.size()) states->resize(skin.controls.size());
    std::wstring status_text;
    std::wstring players_text;
    // Stays off unless the feed has loaded with status "online" or "maintenance".
    std::string dot = "FEED_DOT_OFF";
    if (data.loaded) {
        if (data.status == L"online") {
            status_text = skin.locale.Text("QN_FEED_ONLINE");
            dot = "FEED_DOT_ON";
            // A negative count leaves players_text empty, so FEED_ONLINE is cleared.
            if (data.players >= 0)
                players_text = skin.locale.Format("QN_FEED_PLAYERS", {FormatThousandsDotted(data.players)});
        } else if (data.status == L"maintenance") {
            status_text = skin.locale.Text("QN_FEED_MAINTENANCE");
            dot = "FEED_DOT_BUSY";
        } else {
            status_text = skin.locale.Text("QN_FEED_OFFLINE");
        }
    } else {
        status_text = skin.locale.Text("QN_FEED_NO_DATA");
    }
    SetText(skin, "FEED_STATUS", status_text, states);
    // Written on every call, so any status other than online clears an earlier count.
    SetText(skin, "FEED_ONLINE", players_text, states);

    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& control = skin.controls[i];
        ControlState& state = (*states)[i];
        // Only the FEED_DOT_ image whose id equals `dot` stays visible; if the skin has no such
        // image, none is shown.
        if (control.kind == ControlKind::Image && StartsWith(control.id, "FEED_DOT_")) state.visible = control.id == dot;
        if (control.id == "FEED_STATUS") {
            // Online keeps the skin's own colour; maintenance and every other status get a fixed
            // colour.
            state.color_override = dot != "FEED_DOT_ON";
            state.color = dot == "FEED_DOT_BUSY" ? 0xFFE8C878u : 0xFFB4AEA6u;
        }
    }

    // Before the first load, the rows, their visibility and link_map keep whatever they last held.
    if (!data.loaded) return;
    FillFeedRow(skin, "FEED_BANNER", "NEWS_BANNER", data.has_banner ? &data.banner : nullptr, data.link, states,
                link_map);
    // Rows without an item are hidden and cleared: with two items, NEWS_3 is hidden, its texts are
    // emptied and its link becomes data.link.
    for (size_t n = 1; n <= 3; ++n) {
        const FeedItem* item = n <= data.items.size() ? &data.items[n - 1] : nullptr;
        const std::string row_id = "NEWS_" + std::to_string(n);
        FillFeedRow(skin, "FEED_" + std::to_string(n), row_id, item, data.link, states, link_map);
        for (size_t i = 0; i < skin.controls.size(); ++i)
            if (skin.controls[i].id == row_id) (*states)[i].visible = item != nullptr;
    }
}

}  // namespace qn
