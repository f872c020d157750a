/*
 * Hit testing and id lookup for loaded controls, and the mapping from a layout picture name to an
 * entry that exists in the package.
 */
#include "skin/skin.h"

#include "base/text.h"
#include "skin/image_names.h"
#include "skin/package.h"

namespace qn {

bool SkinControl::HitTest(int px, int py) const {
    if (kind != ControlKind::Button || !image_up) return false;
    // Widening to int64_t keeps x + width from overflowing for a control placed near INT_MAX.
    return px >= x && py >= y && static_cast<int64_t>(px) < static_cast<int64_t>(x) + image_up->width &&
           static_cast<int64_t>(py) < static_cast<int64_t>(y) + image_up->height;
}

const SkinControl* Skin::FindControl(const std::string& id) const {
    for (const SkinControl& control : controls) {
        if (EqualsNoCaseAscii(control.id, id)) return &control;
    }
    return nullptr;
}

std::string ResolveImageName(const SkinPackage& package, const std::string& name) {
    const std::string lower = ToLowerAscii(TrimAscii(name));
    if (lower.empty()) return std::string();
    // A name that already ends in a picture extension is tried as is. Otherwise, or when that
    // fails, each extension is appended in turn: "Logo" tries "logo.png" first, and a missing
    // "logo.png" goes on to "logo.png.png".
    for (const char* extension : kImageExtensions) {
        if (EndsWithNoCaseAscii(lower, extension)) {
            if (package.Find(lower)) return lower;
            break;  // only the first matching extension counts
        }
    }
    for (const char* extension : kImageExtensions) {
        const std::string candidate = lower + extension;
        if (package.Find(candidate)) return candidate;
    }
    return std::string();
}

}  // namespace qn
