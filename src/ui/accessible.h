#pragma once
// What keyboard users and screen readers get from the skinned window, whose buttons are pictures and not
// windows: the order Tab moves the focus in, and the name and value each control reports. Pure functions over
// the skin and the control states, so they are tested without a window; the window's accessibility object
// (accessible_win.cpp) and its key handling use them.

#include <string>
#include <vector>

#include "skin/skin.h"
#include "ui/render.h"

namespace qn {

// The controls a screen reader sees, as skin control indices in skin order: every button, gauge and text
// control. Child id k + 1 of the window's accessibility object is element k.
std::vector<int> AccessibleControls(const Skin& skin);

// A button Tab can reach: visible and enabled.
bool Focusable(const SkinControl& control, const ControlState& state);
// The control Tab (or Shift+Tab when `backwards`) moves the focus to from `current` (-1: none), wrapping
// round at either end; -1 when no button can take the focus.
int NextFocus(const Skin& skin, const std::vector<ControlState>& states, int current, bool backwards);

// The name: the control's "acc_name"; else a button's caption; else the locale text of "QN_ACC_" and the id
// (the close buttons "QUIT" and "CLOSE" share "QN_ACC_EXIT"); else a text control's text; else the id.
std::wstring AccessibleName(const Skin& skin, size_t index, const ControlState& state);
// The value: a gauge's percentage as the locale writes it, a text control's text, nothing for buttons.
std::wstring AccessibleValue(const Skin& skin, size_t index, const ControlState& state);

}  // namespace qn
