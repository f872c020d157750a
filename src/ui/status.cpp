/*
 * Turns an engine status into the per-control states the skin renderer reads. MapStatusToControls
 * computes the phase flags, the percent text and a combined detail-and-speed line once, then walks
 * the controls in skin order and sets texts by id, gauge values and button enablement in the
 * matching state. PercentText and StartAllowed are the pieces it shares with callers, and its
 * return value is the StartAllowed result it used for the buttons.
 */
#include "ui/status.h"

#include "base/format.h"

namespace qn {
namespace {

// Separator placed between parts of a joined status line, a bullet with two spaces on each side.
constexpr wchar_t kBullet[] = L"  \u2022  ";

// `rfind` from position 0 can only match at the start, so this is a prefix test.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::wstring PercentText(float total_progress, const NumberStyle& style) {
    // Stored through volatile floats so that a build with x87 arithmetic rounds like one with SSE: the
    // bias only works in single precision.
    volatile float scaled = total_progress * 100.0f;
    volatile float biased = scaled + 0.0001f;
    // The cast truncates toward zero without clamping: 1.5 gives 150, and -0.5 gives -49.9999 and
    // so -49.
    return FormatPercent(static_cast<int64_t>(biased), style);
}

bool StartAllowed(EnginePhase phase, bool allow_start_on_error) {
    // A failed update counts only when the skin allows it; every other phase forbids starting.
    return phase == EnginePhase::Finished || (phase == EnginePhase::Failed && allow_start_on_error);
}

bool MapStatusToControls(const Skin& skin, const EngineStatus& status, std::vector<ControlState>* states) {
    // The vector is grown to one state per control but never shrunk, so surplus states stay
    // untouched.
    if (states->size() < skin.controls.size()) states->resize(skin.controls.size());
    const bool busy = status.phase == EnginePhase::Checking || status.phase == EnginePhase::Downloading;
    const bool downloading = status.phase == EnginePhase::Downloading;
    const bool running = status.phase != EnginePhase::Finished && status.phase != EnginePhase::Failed;
    const std::wstring percent = PercentText(status.total_progress, skin.locale.Numbers());

    std::wstring speed_line;
    // The speed line exists only while downloading with a known speed; the remaining time is
    // appended after a bullet.
    if (downloading && !status.speed_text.empty()) {
        speed_line = status.speed_text;
        if (!status.remaining_text.empty())
            speed_line += kBullet + skin.locale.Format("QN_REMAINING", {status.remaining_text});
    }
    // The detail goes into the combined line only when the skin has no TEXT_SUB, and the speed
    // only when it has no TEXT_DNSPEED; with neither, detail "a.pak" and speed "2 MB/s" give
    // "a.pak  •  2 MB/s".
    std::wstring combined = skin.FindControl("TEXT_SUB") ? std::wstring() : status.detail_text;
    if (!skin.FindControl("TEXT_DNSPEED") && !speed_line.empty()) {
        if (!combined.empty()) combined += kBullet;
        combined += speed_line;
    }

    const bool start_allowed = StartAllowed(status.phase, skin.settings.allow_start_on_error);
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const SkinControl& control = skin.controls[i];
        ControlState& state = (*states)[i];
        const std::string& id = control.id;
        switch (control.kind) {
            case ControlKind::Text: {
                // Every text control overrides its skin text unless a branch below turns that off.
                state.text_override = true;
                if (id == "TEXT_MAIN") {
                    // While checking or downloading the percent follows the phase text after two
                    // spaces.
                    state.text = busy ? status.phase_text + L"  " + percent : status.phase_text;
                } else if (id == "TEXT_SUB") {
                    state.text = status.detail_text;
                } else if (id == "TEXT_RILVANE") {
                    state.text = combined;
                } else if (id == "TEXT_DNSPEED") {
                    state.text = downloading && !status.speed_text.empty()
                                     ? skin.locale.Text("RILVANE_DOWNLOAD_SPEED") + L" " + status.speed_text
                                     : std::wstring();
                } else if (id == "TEXT_PERCENT") {
                    // The percent also stays on Finished but is blank on Failed.
                    state.text = busy || status.phase == EnginePhase::Finished ? percent : std::wstring();
                } else if (id == "TEXT_TOTAL" || id == "TEXT_SIZE") {
                    state.text = downloading ? status.size_text : std::wstring();
                } else if (id == "TEXT_SPEED") {
                    state.text = downloading ? status.speed_text : std::wstring();
                } else if (id == "TEXT_ETA") {
                    state.text = downloading && !status.remaining_text.empty()
                                     ? skin.locale.Format("QN_REMAINING", {status.remaining_text})
                                     : std::wstring();
                } else if (id == "TEXT_VERSION") {
                    state.text = L"v1.0.0";
                } else if (StartsWith(id, "FEED_")) {
                    // The feed panel owns these; an empty panel text lets the skin text show again.
                    state.text_override = !state.text.empty();
                } else {
                    state.text_override = false;
                }
                break;
            }
            case ControlKind::Gauge:
                // PROGRESS_SUB follows the current file; every other gauge follows the total.
                state.gauge_value = id == "PROGRESS_SUB" ? status.file_progress : status.total_progress;
                break;
            case ControlKind::Button:
                if (id == "REPAIR") {
                    // REPAIR is usable only once the run has finished or failed.
                    state.enabled = !running;
                } else if (id == "PAUSE") {
                    state.enabled = downloading;
                    // A captioned button names what a press will do.
                    if (!control.text_key.empty()) {
                        state.text_override = true;
                        state.text = skin.locale.Text(status.paused ? "QN_RESUME_CAPTION" : "QN_PAUSE_CAPTION");
                    }
                } else {
                    // START and buttons marked enable_on_complete wait for `start_allowed`; any
                    // other button is enabled.
                    state.enabled = (!control.enable_on_complete && id != "START") || start_allowed;
                }
                break;
            default:
                break;
        }
    }
    return start_allowed;
}

}  // namespace qn
