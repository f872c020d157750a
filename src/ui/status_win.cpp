// The App's side of the status display: apply the mapping, and let go of a button that the new status
// disables while it is held down.
#include "ui/app.h"
#include "ui/status.h"

namespace qn {

void App::ApplyStatus(const EngineStatus& new_status) {
    status = new_status;
    const bool held_enabled =
        pressed_index >= 0 && pressed_index < static_cast<int>(control_states.size()) && control_states[pressed_index].enabled;
    start_allowed = MapStatusToControls(skin, status, &control_states);
    if (held_enabled && !control_states[pressed_index].enabled) {
        // Cancel first: the capture change that ReleaseCapture sends must find no press left to end.
        pressed_index = -1;
        for (ControlState& state : control_states) state.pressed = false;
        if (window && GetCapture() == window) ReleaseCapture();
    }
    dirty = true;
}

}  // namespace qn
