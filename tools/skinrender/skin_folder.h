#pragma once
// A skin folder read as a package, the way the builder would pack it: every file directly in the folder
// becomes an entry named after its lower-cased file name. For reviewing and testing skins without
// building an executable. Windows build only.

#include <cstdint>
#include <string>
#include <vector>

#include "skin/package.h"

namespace qn {

// Entries in file-name order. False with a message when the folder cannot be listed or a file read.
bool ReadSkinFolder(const std::wstring& folder, SkinPackage* package, std::wstring* error);

// Writes a premultiplied ARGB buffer (top-down, no row padding) as a PNG. GDI+ must be started.
bool WritePng(const std::wstring& path, const uint32_t* pixels, int width, int height, std::wstring* error);

}  // namespace qn
