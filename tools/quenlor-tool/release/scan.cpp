// Reading the game folder, and the names the patcher would refuse.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "base/text.h"
#include "base/values.h"
#include "files.h"
#include "release/release.h"
#include "tree.h"

namespace qn::tool {
namespace {

using DirId = FileIdentity;

// A pattern without '/' is matched against the bare name, so "*.pdb" hides "bin/x.pdb". A pattern
// with '/' is matched against the relative path, so "tools/temp" hides only that path. The first
// pattern that matches decides.
bool Excluded(const std::string& relative, const std::string& name, const std::vector<std::string>& excludes) {
    for (const std::string& pattern : excludes) {
        // A pattern with a '/' names a path from the game folder; one without names a file or folder
        // anywhere ("*.pdb", "temp").
        const std::string& subject = pattern.find('/') == std::string::npos ? name : relative;
        if (GlobMatch(pattern, subject)) return true;
    }
    return false;
}

// The stack holds the identities of the folders on the current path. Problems are collected, not
// returned, so one bad entry does not stop the scan.
void ScanFolder(const std::string& full, const std::string& relative, const std::vector<std::string>& excludes,
                std::vector<DirId>* stack, std::vector<GameFile>* files, std::vector<std::string>* problems) {
    DIR* dir = opendir(full.c_str());
    if (!dir) {
        problems->push_back((relative.empty() ? "." : relative) + ": cannot read the folder: " + ErrnoText(errno));
        return;
    }
    // All names are read and the handle is closed before recursing, so only one directory handle
    // is open at any time.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(dir);
    // Names are sorted by their bytes within each folder, so a folder's files come where the
    // folder sorts among its siblings. This keeps the scan repeatable from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string child = JoinPath(full, name);
        const std::string child_relative = relative.empty() ? name : relative + "/" + name;
        // An excluded folder is not descended into, so nothing below it is scanned.
        if (Excluded(child_relative, name, excludes)) continue;
        struct stat info;
        // stat follows symbolic links, so a link to a file or folder is treated as its target.
        if (stat(child.c_str(), &info) != 0) {
            // errno is saved because the lstat call below can overwrite it.
            const int error = errno;
            struct stat link_info;
            // lstat tells a dangling link apart from other stat failures.
            problems->push_back(child_relative + (lstat(child.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)
                                                      ? ": a symbolic link to nothing"
                                                      : ": " + ErrnoText(error)));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            DirId id;
            GetFileIdentity(child, &id);
            // Only a link back to a folder on the current path is refused; a link to a folder
            // elsewhere is scanned again under the link's path.
            if (std::find(stack->begin(), stack->end(), id) != stack->end()) {
                problems->push_back(child_relative + ": a symbolic link back into its own parent folder");
                continue;
            }
            stack->push_back(id);
            ScanFolder(child, child_relative, excludes, stack, files, problems);
            stack->pop_back();
        } else if (S_ISREG(info.st_mode)) {
            GameFile file;
            file.path = child_relative;
            file.full = child;
            file.size = static_cast<uint64_t>(info.st_size);
            file.mtime_ns = ModifiedNs(info);
            files->push_back(file);
        } else {
            problems->push_back(child_relative + ": not a regular file (a device, pipe or socket)");
        }
    }
}

const char* const kForbiddenCharacters = ":*?\"<>|";

}  // namespace

void ScanGameFolder(const std::string& game_dir, const std::vector<std::string>& excludes,
                    std::vector<GameFile>* files, std::vector<std::string>* problems) {
    std::vector<DirId> stack;
    DirId id;
    // The root's identity starts the stack when it can be read, so a link back to the game folder
    // itself is caught.
    if (GetFileIdentity(game_dir, &id)) stack.push_back(id);
    ScanFolder(game_dir, "", excludes, &stack, files, problems);
}

// The quick path accepts a name only when the patcher's normalizer keeps it exactly, with '/'
// turned into '\'. For example, "Data/a.bin" must come back as "Data\a.bin". Otherwise the loops
// below look for a specific reason.
bool CheckServerName(const std::string& name, std::string* reason) {
    if (!IsValidUtf8(name.data(), name.size())) {
        *reason = "the name is not UTF-8 text";
        return false;
    }
    const size_t units = Utf16Length(name);
    if (units > kMaxPathUnits) {
        *reason = std::to_string(units) + " characters; the patcher takes paths of at most " +
                  std::to_string(kMaxPathUnits);
        return false;
    }
    std::wstring expected;
    for (wchar_t c : Utf8ToWide(name)) expected.push_back(c == L'/' ? L'\\' : c);
    std::wstring relative;
    // A backslash is a folder separator for the patcher but part of the name here: the .lz would be
    // served under a name the patcher never asks for.
    if (name.find('\\') == std::string::npos && NormalizeRelativePath(name, &relative) && relative == expected)
        return true;

    // Say which rule: the patcher's function only answers yes or no.
    for (unsigned char c : name) {
        if (c < 32) {
            *reason = "contains a control character";
            return false;
        }
        // std::strchr would also find the terminating NUL for c == 0, so that case is excluded
        // here; a control character below 32 has already been caught above.
        if (std::strchr(kForbiddenCharacters, c) && c != '\0') {
            *reason = std::string("contains '") + static_cast<char>(c) + "', which Windows file names cannot hold";
            return false;
        }
        if (c == '\\') {
            *reason = "contains a backslash, which the patcher reads as a folder separator";
            return false;
        }
    }
    size_t start = 0;
    // The condition uses <= so the part after a final '/' is checked; empty parts, as in "a//b",
    // are skipped. In "maps/b." the part "b." is refused for its dot.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && (part.back() == '.' || part.back() == ' ')) {
            *reason = "'" + part + "' ends with " + (part.back() == '.' ? "a dot" : "a space") +
                      ", which Windows drops from file names";
            return false;
        }
        if (!part.empty() && IsReservedDeviceName(Utf8ToWide(part))) {
            *reason = "'" + part + "' is a reserved device name on Windows";
            return false;
        }
        start = end + 1;
    }
    if (TrimAscii(name) != name) {
        *reason = "starts or ends with white space, which the patcher trims";
        return false;
    }
    *reason = "the patcher's name rules refuse it";
    return false;
}

// Each file is checked on its own, then against the others for case clashes between two files and
// between a file and a folder. Every problem is appended; nothing stops the checks early.
void CheckGamePaths(const std::vector<GameFile>& files, std::vector<std::string>* problems) {
    std::map<std::wstring, std::string> file_by_lower;
    std::map<std::wstring, std::string> folder_by_lower;
    for (const GameFile& file : files) {
        std::string reason;
        if (!CheckServerName(file.path, &reason)) problems->push_back(file.path + ": " + reason);
        // kMaxLzInputBytes is the bound for this check; a file larger than it is reported along
        // with any name problem.
        if (file.size > kMaxLzInputBytes)
            problems->push_back(file.path + ": " + std::to_string(file.size) +
                                " bytes; the .lz format holds files of at most 4294967295 bytes");
        // Invalid UTF-8 has already been reported by CheckServerName and cannot be lower-cased, so
        // such a path is left out of the case checks.
        if (!IsValidUtf8(file.path.data(), file.path.size())) continue;
        const std::wstring lower = ToLowerWide(Utf8ToWide(file.path));
        auto [it, added] = file_by_lower.emplace(lower, file.path);
        if (!added)
            problems->push_back(it->second + " and " + file.path +
                                ": the names differ only in letter case (one file on Windows)");
        // Every prefix that ends before a '/' is a folder: "a/b/c" gives "a" and "a/b". emplace
        // keeps the first spelling seen.
        for (size_t slash = file.path.find('/'); slash != std::string::npos; slash = file.path.find('/', slash + 1)) {
            const std::string folder = file.path.substr(0, slash);
            folder_by_lower.emplace(ToLowerWide(Utf8ToWide(folder)), folder);
        }
    }
    // A file "Data" and a path "data/x.bin" clash here, since Windows cannot hold both.
    for (const auto& [lower, folder] : folder_by_lower) {
        auto it = file_by_lower.find(lower);
        if (it != file_by_lower.end())
            problems->push_back(it->second + " and the folder " + folder +
                                ": a file and a folder of the same name (ignoring case) cannot both exist on Windows");
    }
}

}  // namespace qn::tool
