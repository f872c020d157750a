#pragma once
// Pieces the skin commands share: reading a skin from a folder, a package file or a program, loading it with
// the patcher's own loader and reporting what that loader says, and writing a file through a temporary file
// and a rename. Paths are narrow UTF-8, as the command line gives them.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "skin/package.h"

namespace qn::tool {

// Every regular file directly in `folder` (symbolic links followed) as a package entry named after its
// file name with ASCII capitals lowered, in file-name order: what the patcher's build packs. Subfolders are
// left out and listed in `skipped`. False with a one-line message when the folder cannot be read, two names
// become one in lower case, a file is too large or there are more files than a package holds.
bool ReadSkinFolderEntries(const std::string& folder, std::vector<SkinPackageEntry>* entries,
                           std::vector<std::string>* skipped, std::string* error);

// A skin as one of the commands was given it.
struct SkinInput {
    std::string path;
    std::string kind;            // "folder", "package" or "program"
    std::vector<uint8_t> image;  // the package's bytes
    SkinPackage package;         // parsed from `image`
};

// Reads a skin folder (packed in memory), a package file, or a program carrying one (its RCDATA 900).
// False with a one-line message naming `path` when there is nothing the patcher could read.
bool ReadSkinInput(const std::string& path, SkinInput* input, std::string* error);

// Loads `input` with the patcher's own loader. Prints a summary on stdout, and on stderr every warning the
// patcher would log plus notes on what it would silently ignore. False when the patcher refuses the skin
// (or, with `strict`, warns about it); `error` then holds the one-line reason.
bool CheckSkin(const SkinInput& input, bool strict, std::string* error);

// Writes `bytes` to "<path>.qntmp" with permissions `mode`, runs `verify` on that file, then renames it
// over `path`. Nothing is left behind on failure; `error` then names the file.
bool WriteFileVerified(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode,
                       const std::function<bool(const std::string& written, std::string* error)>& verify,
                       std::string* error);

// Reads a whole regular file of at most `max_bytes`; false with a message naming `path` otherwise.
bool ReadBinaryFile(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes, std::string* error);

// The `skin render` command (skin_render.cpp).
int SkinRenderCommand(const std::vector<std::string>& args);
// The `skin new` command (skin_new.cpp).
int SkinNewCommand(const std::vector<std::string>& args);

}  // namespace qn::tool
