#pragma once
// Picture file extensions the layout may leave out, in the order they are tried. Internal to the skin
// module.

namespace qn {

inline constexpr const char* kImageExtensions[] = {".png", ".jpg", ".jpeg", ".bmp", ".gif"};

}  // namespace qn
