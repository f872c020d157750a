// Reading skins, checking them with the patcher's loader, and writing results safely.
#include "skin_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/text.h"
#include "pe_image.h"
#include "skin/settings.h"
#include "skin/skin.h"
#include "xml/xml.h"

namespace qn::tool {
namespace {

// Larger than any sensible skin picture; the patcher's own folder reader has the same limit.
constexpr uint64_t kMaxSkinFileBytes = 64ull << 20;
constexpr uint64_t kMaxPackageBytes = 256ull << 20;
constexpr uint64_t kMaxProgramBytes = 1ull << 30;
constexpr size_t kMaxEntries = 4096;

std::string SystemError() { return std::strerror(errno); }

// The patcher's texts may hold line feeds (a locale text); a report line must not.
std::string OneLine(const std::wstring& text) {
    std::string line = WideToUtf8(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    return line;
}

bool HasAsciiCapitals(const std::string& name) { return name != ToLowerAscii(name); }

// What to do about a skin the loader refused, worked out from what it got to.
std::string Advice(const SkinPackage& package, const Skin& skin) {
    if (ChooseUrlFile(package).empty()) return "add a url file such as rilvanepatch.url.xml";
    if (skin.url_file.empty()) return "fix the XML of " + ChooseUrlFile(package);
    const std::vector<uint8_t>* layout = package.Find("skin.xml");
    if (!layout) return "add the layout skin.xml";
    XmlDocument document;
    std::string parse_error;
    if (!document.Parse(NormalizeToUtf8(std::string(layout->begin(), layout->end())), &parse_error))
        return "fix the XML of skin.xml";
    return "add the background picture that skin.xml names in background_image (PNG, JPEG, BMP or GIF)";
}

}  // namespace

bool ReadBinaryFile(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot open: " + SystemError();
        return false;
    }
    struct stat info;
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        *error = path + ": cannot read: " + SystemError();
    } else if (!S_ISREG(info.st_mode)) {
        *error = path + ": not a file";
        ok = false;
    } else if (static_cast<uint64_t>(info.st_size) > max_bytes) {
        *error = path + ": larger than " + std::to_string(max_bytes >> 20) + " MiB, surely not what was meant";
        ok = false;
    }
    if (ok) {
        bytes->resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok && done < bytes->size()) {
            const ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                *error = path + ": cannot read: " + (got < 0 ? SystemError() : std::string("the file got shorter"));
                ok = false;
            } else {
                done += static_cast<size_t>(got);
            }
        }
    }
    close(fd);
    if (!ok) bytes->clear();
    return ok;
}

bool ReadSkinFolderEntries(const std::string& folder, std::vector<SkinPackageEntry>* entries,
                           std::vector<std::string>* skipped, std::string* error) {
    entries->clear();
    skipped->clear();
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        *error = folder + ": cannot read the skin folder: " + SystemError();
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* found = readdir(dir)) {
        const std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        const std::string path = folder + "/" + name;
        if (stat(path.c_str(), &info) != 0) {
            skipped->push_back(path + " (" + SystemError() + ")");
            continue;
        }
        if (S_ISREG(info.st_mode)) {
            names.push_back(name);
        } else {
            skipped->push_back(path + (S_ISDIR(info.st_mode) ? " (a folder)" : " (not a regular file)"));
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::sort(skipped->begin(), skipped->end());
    if (names.size() > kMaxEntries) {
        *error = folder + ": " + std::to_string(names.size()) + " files; a skin package holds at most " +
                 std::to_string(kMaxEntries);
        return false;
    }
    std::map<std::string, std::string> seen;  // stored name -> file name
    for (const std::string& name : names) {
        SkinPackageEntry entry;
        entry.name = ToLowerAscii(name);
        const auto earlier = seen.find(entry.name);
        if (earlier != seen.end()) {
            *error = folder + ": " + earlier->second + " and " + name + " would both be stored as " + entry.name +
                     " in the package; rename one of them";
            return false;
        }
        seen[entry.name] = name;
        if (!ReadBinaryFile(folder + "/" + name, kMaxSkinFileBytes, &entry.data, error)) return false;
        entries->push_back(std::move(entry));
    }
    return true;
}

bool ReadSkinInput(const std::string& path, SkinInput* input, std::string* error) {
    *input = SkinInput();
    input->path = path;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        *error = path + ": no such skin folder or file";
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        input->kind = "folder";
        std::vector<std::string> skipped;
        if (!ReadSkinFolderEntries(path, &input->package.entries, &skipped, error)) return false;
        for (const std::string& item : skipped)
            std::fprintf(stderr, "quenlor-tool: note: %s is left out: a skin package holds only the files directly "
                                 "in the skin folder\n", item.c_str());
        input->image = SerializeSkinPackage(input->package.entries);
        if (input->image.empty()) {
            *error = path + ": the skin does not fit in a package (a file of 4 GiB or a name over 65,535 bytes)";
            return false;
        }
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!ReadBinaryFile(path, kMaxProgramBytes, &bytes, error)) return false;
    if (bytes.size() >= 2 && bytes[0] == 'M' && bytes[1] == 'Z') {
        input->kind = "program";
        PeInfo pe;
        ResourceNode root;
        std::string why;
        if (!ReadPeInfo(bytes, &pe, &why) || !ReadResourceTree(bytes, pe, &root, &why) ||
            !FindSkinPackage(root, &input->image, &why)) {
            *error = path + ": " + why;
            return false;
        }
    } else {
        input->kind = "package";
        if (bytes.size() > kMaxPackageBytes) {
            *error = path + ": larger than 256 MiB, surely not a skin package";
            return false;
        }
        input->image = std::move(bytes);
    }
    std::wstring parse_error;
    if (!input->package.Parse(input->image.data(), input->image.size(), &parse_error)) {
        *error = path + ": not a skin package the patcher can read: " + OneLine(parse_error);
        return false;
    }
    return true;
}

bool CheckSkin(const SkinInput& input, bool strict, std::string* error) {
    Skin skin;
    std::wstring load_error;
    const bool loaded = skin.Load(input.package, &load_error);
    for (const std::wstring& warning : skin.warnings)
        std::fprintf(stderr, "quenlor-tool: warning: %s: %s\n", input.path.c_str(), OneLine(warning).c_str());
    if (!loaded) {
        *error = input.path + ": the patcher refuses this skin: " + OneLine(load_error) + " (" +
                 Advice(input.package, skin) + ")";
        return false;
    }
    // What the patcher passes over without a word.
    for (const SkinPackageEntry& entry : input.package.entries) {
        if (HasAsciiCapitals(entry.name) && entry.name != skin.url_file && entry.name != skin.locale_file)
            std::fprintf(stderr, "quenlor-tool: note: %s: the entry %s has capitals in its name; the patcher looks "
                                 "names up in lower case and never finds it\n", input.path.c_str(), entry.name.c_str());
    }
    if (skin.remote_config_path.empty())
        std::fprintf(stderr, "quenlor-tool: note: %s: %s gives no remoteConfigPath; the patcher will have no server "
                             "to update from\n", input.path.c_str(), skin.url_file.c_str());

    std::printf("%s: the patcher loads this skin: %zu files, a %d x %d window, %zu controls, %zu warnings\n",
                input.path.c_str(), input.package.entries.size(), skin.background_width, skin.background_height,
                skin.controls.size(), skin.warnings.size());
    std::printf("  title \"%s\", url file %s, locale file %s, configuration %s\n",
                OneLine(skin.settings.title).c_str(), skin.url_file.c_str(),
                skin.locale_file.empty() ? "(none: built-in texts)" : skin.locale_file.c_str(),
                skin.remote_config_path.empty() ? "(none)" : OneLine(skin.remote_config_path).c_str());
    if (strict && !skin.warnings.empty()) {
        *error = input.path + ": the patcher loads this skin with " + std::to_string(skin.warnings.size()) +
                 " warnings, and --strict refuses them (see above)";
        return false;
    }
    return true;
}

bool WriteFileVerified(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode,
                       const std::function<bool(const std::string& written, std::string* error)>& verify,
                       std::string* error) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = path + ": a folder; give the name of the file to write";
        return false;
    }
    const std::string temporary = path + ".qntmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        *error = temporary + ": cannot create: " + SystemError();
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            *error = temporary + ": cannot write: " + SystemError();
            ok = false;
        } else {
            done += static_cast<size_t>(wrote);
        }
    }
    // The mode given to open is masked by the umask; an executable must stay executable.
    if (ok && fchmod(fd, mode) != 0) {
        *error = temporary + ": cannot set its permissions: " + SystemError();
        ok = false;
    }
    if (ok && fsync(fd) != 0) {
        *error = temporary + ": cannot write: " + SystemError();
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        *error = temporary + ": cannot write: " + SystemError();
        ok = false;
    }
    if (ok && verify && !verify(temporary, error)) ok = false;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        *error = path + ": cannot replace: " + SystemError();
        ok = false;
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace qn::tool
