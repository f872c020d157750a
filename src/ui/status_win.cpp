// The App's side of the status display: apply the mapping, and let go of a button that the new status
// disables while it is held down.
#include "ui/app.h"
#include "ui/status.h"
#include "ui/accessible.h"

namespace qn {

void App::ApplyStatus(const EngineStatus& new_status) {
    status = new_status;
    const bool held_enabled =
        pressed_index >= 0 && pressed_index < static_cast<int>(control_states.size()) && control_states[pressed_index].enabled;
    const std::vector<ControlState> before = control_states;
    start_allowed = MapStatusToControls(skin, status, &control_states);
    if (held_enabled && !control_states[pressed_index].enabled) {
        // Cancel first: the capture change that ReleaseCapture sends must find no press left to end.
        pressed_index = -1;
        for (ControlState& state : control_states) state.pressed = false;
        if (window && GetCapture() == window) ReleaseCapture();
    }
    // A focused button that the status disables or hides lets the focus go; Tab finds the next one.
    if (focus_index >= 0 && !Focusable(skin.controls[focus_index], control_states[focus_index])) SetFocusIndex(-1);
    TellScreenReaders(before);
    dirty = true;
}

void App::TellScreenReaders(const std::vector<ControlState>& before) {
    const std::vector<int> exposed = AccessibleControls(skin);
    int status_text = -1;  // where a new phase is announced: TEXT_MAIN, else the first text control
    for (int index : exposed) {
        const ControlState old_state = static_cast<size_t>(index) < before.size() ? before[index] : ControlState();
        const ControlState& state = control_states[index];
        const SkinControl& control = skin.controls[index];
        if (control.kind == ControlKind::Text && (status_text < 0 || control.id == "TEXT_MAIN")) status_text = index;
        if (AccessibleValue(skin, index, old_state) != AccessibleValue(skin, index, state))
            NotifyAccessible(EVENT_OBJECT_VALUECHANGE, index);
        if (AccessibleName(skin, index, old_state) != AccessibleName(skin, index, state))
            NotifyAccessible(EVENT_OBJECT_NAMECHANGE, index);
        if (old_state.enabled != state.enabled || old_state.visible != state.visible)
            NotifyAccessible(EVENT_OBJECT_STATECHANGE, index);
    }
    // A new phase ("Downloading...", "Update complete!", a failure) is spoken even when the focus is elsewhere;
    // the percentages that follow are only values, read when asked.
    if (status.phase_text != announced_phase) {
        announced_phase = status.phase_text;
        if (!announced_phase.empty()) NotifyAccessible(EVENT_SYSTEM_ALERT, status_text);
    }
}

}  // namespace qn
