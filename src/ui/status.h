#pragma once
// How the update engine's status appears on the skin's controls: which text control shows what, how the
// gauges fill and when the buttons that wait for the update become usable. Pure functions over the control
// states, so they are tested without a window; the App's ApplyStatus calls them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "engine/records.h"
#include "skin/skin.h"
#include "ui/render.h"

namespace qn {

// The whole percent of `total_progress` (truncated after adding 0.0001 in single precision, so 0.29 reads
// 29), without clamping, written as `style` writes percentages ("%29" by default).
std::wstring PercentText(float total_progress, const NumberStyle& style = NumberStyle());

// The game may be started: the update finished, or failed while the skin allows starting anyway.
bool StartAllowed(EnginePhase phase, bool allow_start_on_error);

// Writes the status into `states` (one per skin control; missing records are added): the texts of the
// status ids, the gauges, and `enabled` of every button (START and the buttons marked enable_on_complete
// follow `start_allowed`; REPAIR is enabled while no run is going, PAUSE while downloading, and a PAUSE
// with a caption reads "pause" or "resume" after the state; all others are enabled). Returns
// `start_allowed`.
bool MapStatusToControls(const Skin& skin, const EngineStatus& status, std::vector<ControlState>* states);

}  // namespace qn
