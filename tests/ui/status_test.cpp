// The status display: which text each status id shows in each phase, the gauges, and the start rule.
#include "ui/status.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace qn {
namespace {

// Converts wide text to UTF-8 so results compare against narrow literals and print readably when a
// check fails.
std::string U8(const std::wstring& text) { return WideToUtf8(text); }

// A skin with the given controls (kind, id) and the built-in texts; no pictures are needed for the mapping.
class StatusSkin {
public:
    // Adds one control per pair, in the given order, with only kind and id set, then sizes states
    // to match, so states[i] belongs to controls[i].
    StatusSkin(std::initializer_list<std::pair<ControlKind, const char*>> controls) {
        for (const auto& c : controls) {
            SkinControl control;
            control.kind = c.first;
            control.id = c.second;
            skin.controls.push_back(control);
        }
        states.resize(skin.controls.size());
    }
    // Searches linearly by id, and the first match wins; an unknown id adds a non-fatal failure
    // and falls back to states[0], which needs at least one control.
    const ControlState& State(const char* id) const {
        for (size_t i = 0; i < skin.controls.size(); ++i)
            if (skin.controls[i].id == id) return states[i];
        ADD_FAILURE() << "no control " << id;
        return states[0];
    }
    // Yields the state's text only while text_override is set, so an override with empty text ("")
    // can be told apart from a control that keeps its skin text ("<skin text>").
    std::string Text(const char* id) const {
        const ControlState& s = State(id);
        return s.text_override ? U8(s.text) : std::string("<skin text>");
    }
    // Maps into the shared states vector and passes on MapStatusToControls' result, which
    // StartRule checks as whether starting is allowed.
    bool Map(const EngineStatus& status) { return MapStatusToControls(skin, status, &states); }

    Skin skin;
    std::vector<ControlState> states;
};

// Fixes file progress at 0.25 and every text, so only phase and total vary between cases; these
// texts reappear verbatim or wrapped in the expectations below, e.g. "12 sn" as "Kalan: 12 sn".
EngineStatus Status(EnginePhase phase, float total) {
    EngineStatus s;
    s.phase = phase;
    s.total_progress = total;
    s.file_progress = 0.25f;
    s.phase_text = L"Faz";
    s.detail_text = L"pack\\a.vrk";
    s.speed_text = L"7,3 MB/sn";
    s.remaining_text = L"12 sn";
    s.size_text = L"1,0 MB / 2,0 MB";
    return s;
}

// Truncation needs the bias: 0.29f is stored just below 0.29, so 100 times it falls just under 29
// and would truncate to 28, while 0.999 still gives %99, not %100. Values above 1 are not clamped:
// 1.5 gives %150.
TEST(StatusDisplay, PercentTextTruncatesAfterTheSmallBias) {
    const std::pair<float, const char*> cases[] = {
        {0.29f, "%29"}, {0.5f, "%50"}, {1.0f, "%100"}, {0.0f, "%0"}, {0.999f, "%99"}, {0.57f, "%57"}, {1.5f, "%150"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(PercentText(c.first)), c.second) << c.first;
}

// One skin serves every case, so each Map must rewrite each text; the download texts shown in
// "downloading" have to be emptied again for "finished".
TEST(StatusDisplay, TextsOfEveryIdByPhase) {
    StatusSkin s({{ControlKind::Text, "TEXT_MAIN"},    {ControlKind::Text, "TEXT_SUB"},
                  {ControlKind::Text, "TEXT_DNSPEED"}, {ControlKind::Text, "TEXT_PERCENT"},
                  {ControlKind::Text, "TEXT_TOTAL"},   {ControlKind::Text, "TEXT_SIZE"},
                  {ControlKind::Text, "TEXT_SPEED"},   {ControlKind::Text, "TEXT_ETA"},
                  {ControlKind::Text, "TEXT_VERSION"}, {ControlKind::Text, "TEXT_RILVANE"},
                  {ControlKind::Text, "CAPTION"}});
    struct Case {
        const char* name;
        EnginePhase phase;
        float total;
        const char* main;
        const char* percent;
        bool download_texts;
    };
    // The percent is appended to the main text with two spaces only while checking or downloading;
    // "finished" still shows %100 on its own, and "loading config" and "failed" show none.
    const Case cases[] = {
        {"loading config", EnginePhase::LoadingConfig, 0.0f, "Faz", "", false},
        {"checking at half", EnginePhase::Checking, 0.5f, "Faz  %50", "%50", false},
        {"downloading", EnginePhase::Downloading, 0.29f, "Faz  %29", "%29", true},
        {"finished", EnginePhase::Finished, 1.0f, "Faz", "%100", false},
        {"failed", EnginePhase::Failed, 0.4f, "Faz", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.Map(Status(c.phase, c.total));
        EXPECT_EQ(s.Text("TEXT_MAIN"), c.main);
        EXPECT_EQ(s.Text("TEXT_PERCENT"), c.percent);
        EXPECT_EQ(s.Text("TEXT_SUB"), "pack\\a.vrk");
        EXPECT_EQ(s.Text("TEXT_VERSION"), "v1.0.0");
        EXPECT_EQ(s.Text("CAPTION"), "<skin text>");
        // Outside the download phase these texts are overridden with empty strings rather than
        // left to the skin.
        EXPECT_EQ(s.Text("TEXT_DNSPEED"), c.download_texts ? "İndirme Hızı: 7,3 MB/sn" : "");
        EXPECT_EQ(s.Text("TEXT_SPEED"), c.download_texts ? "7,3 MB/sn" : "");
        EXPECT_EQ(s.Text("TEXT_ETA"), c.download_texts ? "Kalan: 12 sn" : "");
        EXPECT_EQ(s.Text("TEXT_TOTAL"), c.download_texts ? "1,0 MB / 2,0 MB" : "");
        EXPECT_EQ(s.Text("TEXT_SIZE"), c.download_texts ? "1,0 MB / 2,0 MB" : "");
        // TEXT_SUB and TEXT_DNSPEED exist, so the combined line has nothing left to say.
        EXPECT_EQ(s.Text("TEXT_RILVANE"), "");
    }

    // Without a remaining time the ETA is empty while the speed still shows.
    EngineStatus no_eta = Status(EnginePhase::Downloading, 0.1f);
    // An empty remaining time empties only TEXT_ETA and leaves the speed alone.
    no_eta.remaining_text.clear();
    s.Map(no_eta);
    EXPECT_EQ(s.Text("TEXT_ETA"), "");
    EXPECT_EQ(s.Text("TEXT_SPEED"), "7,3 MB/sn");
}

// With no TEXT_SUB or TEXT_DNSPEED in the skin, the combined line joins detail, speed and "Kalan:
// " plus the remaining time with " • " separators.
TEST(StatusDisplay, CombinedLineWhenTheSkinHasNoSubOrSpeedText) {
    StatusSkin s({{ControlKind::Text, "TEXT_RILVANE"}});
    s.Map(Status(EnginePhase::Downloading, 0.3f));
    EXPECT_EQ(s.Text("TEXT_RILVANE"), "pack\\a.vrk  •  7,3 MB/sn  •  Kalan: 12 sn");

    EngineStatus no_detail = Status(EnginePhase::Downloading, 0.3f);
    // Dropping the detail and the remaining time leaves the bare speed, with no separators around
    // it.
    no_detail.detail_text.clear();
    no_detail.remaining_text.clear();
    s.Map(no_detail);
    EXPECT_EQ(s.Text("TEXT_RILVANE"), "7,3 MB/sn");

    s.Map(Status(EnginePhase::Checking, 0.3f));  // no speed line outside the download
    EXPECT_EQ(s.Text("TEXT_RILVANE"), "pack\\a.vrk");

    // With a TEXT_SUB the detail stays there; the speed line alone is left.
    StatusSkin with_sub({{ControlKind::Text, "TEXT_RILVANE"}, {ControlKind::Text, "TEXT_SUB"}});
    // With TEXT_SUB present the detail moves out of the combined line, which keeps speed and
    // remaining time.
    with_sub.Map(Status(EnginePhase::Downloading, 0.3f));
    EXPECT_EQ(with_sub.Text("TEXT_RILVANE"), "7,3 MB/sn  •  Kalan: 12 sn");
}

// PROGRESS_SUB takes file_progress (0.25); PROGRESS_MAIN and any other gauge id take
// total_progress.
TEST(StatusDisplay, GaugesAndFeedTexts) {
    StatusSkin s({{ControlKind::Gauge, "PROGRESS_MAIN"},
                  {ControlKind::Gauge, "PROGRESS_SUB"},
                  {ControlKind::Gauge, "OTHER_GAUGE"},
                  {ControlKind::Text, "FEED_STATUS"},
                  {ControlKind::Text, "FEED_ONLINE"}});
    // Only the text is set here, with text_override left false; the check below shows Map turns
    // the override on for a non-empty feed text.
    s.states[3].text = L"Sunucu Çevrimiçi";  // set by the feed panel earlier
    // An override with empty text is turned off by Map, so the skin's own text shows again.
    s.states[4].text_override = true;        // an empty panel text
    s.Map(Status(EnginePhase::Downloading, 0.75f));
    EXPECT_EQ(s.State("PROGRESS_MAIN").gauge_value, 0.75f);
    EXPECT_EQ(s.State("PROGRESS_SUB").gauge_value, 0.25f);
    EXPECT_EQ(s.State("OTHER_GAUGE").gauge_value, 0.75f);
    EXPECT_EQ(s.Text("FEED_STATUS"), "Sunucu Çevrimiçi");
    // The skin's own text shows again instead of an empty one.
    EXPECT_EQ(s.Text("FEED_ONLINE"), "<skin text>");
}

// START and any button marked enable_on_complete are enabled only when finished, or when failed
// with allow_start_on_error; idle stays disabled even then, and EXIT stays enabled in every case.
TEST(StatusDisplay, StartRule) {
    struct Case {
        const char* name;
        EnginePhase phase;
        bool allow_on_error;
        bool allowed;
    };
    const Case cases[] = {
        {"checking", EnginePhase::Checking, true, false},
        {"finished", EnginePhase::Finished, false, true},
        {"failed", EnginePhase::Failed, false, false},
        {"failed, allowed on error", EnginePhase::Failed, true, true},
        {"idle, allowed on error", EnginePhase::Idle, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSkin s({{ControlKind::Button, "START"}, {ControlKind::Button, "OPTION"}, {ControlKind::Button, "EXIT"}});
        // Index 1 is OPTION, so it follows START through enable_on_complete rather than through
        // its id.
        s.skin.controls[1].enable_on_complete = true;
        s.skin.settings.allow_start_on_error = c.allow_on_error;
        // Each state starts opposite to the expected result, so a button Map leaves untouched
        // fails the check.
        for (ControlState& state : s.states) state.enabled = !c.allowed;  // every button must be rewritten
        EXPECT_EQ(s.Map(Status(c.phase, 0.5f)), c.allowed);
        EXPECT_EQ(s.State("START").enabled, c.allowed);
        EXPECT_EQ(s.State("OPTION").enabled, c.allowed);
        EXPECT_TRUE(s.State("EXIT").enabled);
    }
}

// REPAIR is enabled only after a run ends (finished or failed), PAUSE only while downloading, and
// the PAUSE caption reads "Devam Et" when paused and "Duraklat" otherwise.
TEST(StatusDisplay, RepairAndPauseButtonsFollowTheRun) {
    struct Case {
        const char* name;
        EnginePhase phase;
        bool paused;
        bool repair_enabled;
        bool pause_enabled;
        const char* pause_caption;
    };
    const Case cases[] = {
        {"idle before the first run", EnginePhase::Idle, false, false, false, "Duraklat"},
        {"loading the configuration", EnginePhase::LoadingConfig, false, false, false, "Duraklat"},
        {"checking", EnginePhase::Checking, false, false, false, "Duraklat"},
        {"downloading", EnginePhase::Downloading, false, false, true, "Duraklat"},
        {"paused", EnginePhase::Downloading, true, false, true, "Devam Et"},
        {"finished", EnginePhase::Finished, false, true, false, "Duraklat"},
        {"failed", EnginePhase::Failed, false, true, false, "Duraklat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusSkin s({{ControlKind::Button, "REPAIR"}, {ControlKind::Button, "PAUSE"}, {ControlKind::Button, "EXIT"}});
        // The caption key is what lets Map give PAUSE a caption; the plain PAUSE below has none.
        s.skin.controls[1].text_key = "CAPTION_PAUSE";
        // Starting opposite to the REPAIR expectation makes a missing rewrite of REPAIR visible.
        for (ControlState& state : s.states) state.enabled = !c.repair_enabled;
        EngineStatus status = Status(c.phase, 0.5f);
        status.paused = c.paused;
        s.Map(status);
        EXPECT_EQ(s.State("REPAIR").enabled, c.repair_enabled);
        EXPECT_EQ(s.State("PAUSE").enabled, c.pause_enabled);
        EXPECT_EQ(s.Text("PAUSE"), c.pause_caption);
        EXPECT_TRUE(s.State("EXIT").enabled);
    }
    // A PAUSE button drawn without a caption keeps its pictures alone.
    StatusSkin plain({{ControlKind::Button, "PAUSE"}});
    EngineStatus status = Status(EnginePhase::Downloading, 0.5f);
    status.paused = true;
    plain.Map(status);
    // Even while paused, a PAUSE button without a caption key gets no text override.
    EXPECT_EQ(plain.Text("PAUSE"), "<skin text>");
}

}  // namespace
}  // namespace qn
