// The App's side of the news panel: take the fetcher's snapshot and show it.
#include "ui/app.h"
#include "ui/feed_panel.h"

namespace qn {

void App::RefreshFeedPanel() {
    if (!feed) return;
    FeedData data;
    feed->Snapshot(&data);
    MapFeedToControls(skin, data, &control_states, &link_map);
    MarkDirty();
}

void App::FillNewsRow(const std::string& prefix, const std::string& row_id, const FeedItem* item,
                      const std::wstring& feed_link) {
    FillFeedRow(skin, prefix, row_id, item, feed_link, &control_states, &link_map);
}

}  // namespace qn
