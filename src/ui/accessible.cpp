/*
 * Builds what screen readers and the Tab key see from plain data: AccessibleControls picks which
 * skin controls are exposed and in what order, NextFocus walks the buttons for Tab, and
 * AccessibleName and AccessibleValue build text from the control's fields, its ControlState and
 * locale texts. Nothing here keeps state between calls. A states vector shorter than the control
 * list is read as default ControlState values.
 */
#include "ui/accessible.h"

#include <cmath>

#include "base/text.h"

namespace qn {
namespace {

// text_override makes the live text replace the skin's text; trimming makes a text of only spaces
// count as empty for the callers.
std::wstring ShownText(const SkinControl& control, const ControlState& state) {
    return TrimWide(state.text_override ? state.text : control.text);
}

}  // namespace

// Frame and Image controls, and any other kind, are left out; the order is skin order, which fixes
// the child ids.
std::vector<int> AccessibleControls(const Skin& skin) {
    std::vector<int> indices;
    for (size_t i = 0; i < skin.controls.size(); ++i) {
        const ControlKind kind = skin.controls[i].kind;
        if (kind == ControlKind::Button || kind == ControlKind::Gauge || kind == ControlKind::Text)
            indices.push_back(static_cast<int>(i));
    }
    return indices;
}

bool Focusable(const SkinControl& control, const ControlState& state) {
    return control.kind == ControlKind::Button && state.visible && state.enabled;
}

// Example: 5 controls, current 3, forward: tries 4, 0, 1, 2, then 3 last, so a lone focusable
// button returns itself. When current is -1 or out of range, the first step lands on 0 (forward)
// or on count - 1 (backwards).
int NextFocus(const Skin& skin, const std::vector<ControlState>& states, int current, bool backwards) {
    const int count = static_cast<int>(skin.controls.size());
    if (count == 0) return -1;
    const ControlState default_state;
    // Start just outside the list so that the first step lands on the first (or last) control.
    int index = current >= 0 && current < count ? current : (backwards ? count : -1);
    for (int step = 0; step < count; ++step) {
        // Adding count keeps the result non-negative: going back from 0 gives count - 1.
        index = backwards ? (index - 1 + count) % count : (index + 1) % count;
        const ControlState& state = static_cast<size_t>(index) < states.size() ? states[index] : default_state;
        if (Focusable(skin.controls[index], state)) return index;
    }
    return -1;
}

std::wstring AccessibleName(const Skin& skin, size_t index, const ControlState& state) {
    if (index >= skin.controls.size()) return std::wstring();
    const SkinControl& control = skin.controls[index];
    if (!control.accessible_name.empty()) return control.accessible_name;
    const std::wstring shown = ShownText(control, state);
    // A button's caption comes before any key lookup; texts and gauges go on to the key.
    if (control.kind == ControlKind::Button && !shown.empty()) return shown;
    // With an empty id the key is "QN_ACC_", but the result is not used because of the id test
    // below.
    const std::string key =
        control.id == "QUIT" || control.id == "CLOSE" ? std::string("QN_ACC_EXIT") : "QN_ACC_" + control.id;
    const std::wstring by_key = TrimWide(skin.locale.Text(key));
    if (!control.id.empty() && !by_key.empty()) return by_key;
    if (control.kind == ControlKind::Text && !shown.empty()) return shown;
    return Utf8ToWide(control.id);
}

std::wstring AccessibleValue(const Skin& skin, size_t index, const ControlState& state) {
    if (index >= skin.controls.size()) return std::wstring();
    const SkinControl& control = skin.controls[index];
    if (control.kind == ControlKind::Gauge) {
        float value = state.gauge_value;
        // `!(value > 0)` also turns NaN into 0.
        if (!(value > 0.0f)) value = 0.0f;
        if (value > 1.0f) value = 1.0f;
        // The small addition makes a product landing just under a whole number, such as 28.99999,
        // still give 29; 0.57 gives 57.
        return FormatPercent(static_cast<int64_t>(std::floor(value * 100.0f + 0.0001f)), skin.locale.Numbers());
    }
    if (control.kind == ControlKind::Text) return ShownText(control, state);
    return std::wstring();
}

}  // namespace qn
