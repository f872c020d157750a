// Reading skins, checking them with the patcher's loader, and writing results safely.
#include "skin_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <map>

#include "base/text.h"
#include "files.h"
#include "pe_image.h"
#include "base/values.h"
#include "crypto.h"
#include "skin/settings.h"
#include "skin/skin.h"
#include "skin/skin_check.h"
#include "xml/xml.h"

namespace qn::tool {
namespace {

// Larger than any sensible skin picture; the patcher's own folder reader has the same limit.
constexpr uint64_t kMaxSkinFileBytes = 64ull << 20;
constexpr uint64_t kMaxPackageBytes = 256ull << 20;
constexpr size_t kMaxEntries = 4096;

std::string SystemError() { return std::strerror(errno); }

// The patcher's texts may hold line feeds (a locale text); a report line must not.
std::string OneLine(const std::wstring& text) {
    std::string line = WideToUtf8(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    return line;
}

// True when lower-casing the ASCII letters changes the name, as for "Main.PNG" but not for
// "main.png".
bool HasAsciiCapitals(const std::string& name) { return name != ToLowerAscii(name); }

// The line number the XML reader puts at the end of its message (" (satir N)"), or 0.
int XmlErrorLine(const std::string& message) {
    // Searches from the end, so the last marker wins; the seven characters of "(satir " are
    // skipped and atoi reads the digits that follow, giving 0 if there are none.
    const size_t at = message.rfind("(satir ");
    return at == std::string::npos ? 0 : std::atoi(message.c_str() + at + 7);
}

std::string NotWellFormed(const std::string& entry, const std::string& reader_message) {
    const int line = XmlErrorLine(reader_message);
    return entry + " is not well-formed XML" + (line > 0 ? " (line " + std::to_string(line) + ")" : std::string());
}

// Why the loader refused a skin, in English, worked out from what it got to; the loader's own text (the
// player's language) only when nothing here explains it.
std::string RefusalReason(const SkinPackage& package, const Skin& skin, const std::wstring& load_error) {
    // Each check below stands for one way loading can fail and is tried in turn: key text, url
    // file, layout, background picture. The first that applies is the reason given.
    if (!skin.settings.update_key_error.empty())
        return "quenlor.ini: update_key holds a text that is no public key (expected \"ecdsa-p256:\" and 88 "
               "base64 characters, the line keygen writes into KEY.pub); a skin with a broken key is refused so "
               "that a typo cannot switch signing off";
    // An empty name from ChooseUrlFile means the package has no url file at all.
    const std::string url_file = ChooseUrlFile(package);
    if (url_file.empty()) return "there is no url file (add rilvanepatch.url.xml with remoteConfigPath)";
    XmlDocument document;
    std::string parse_error;
    // The url file is parsed here only when the loader kept no url file name, so that a parse
    // error can be told apart from other refusals.
    if (skin.url_file.empty()) {
        const std::vector<uint8_t>* bytes = package.FindStored(url_file);
        if (bytes && !document.Parse(NormalizeToUtf8(std::string(bytes->begin(), bytes->end())), &parse_error))
            return NotWellFormed(url_file, parse_error);
    }
    // The layout is checked before the background, since the background's name comes from
    // skin.xml.
    const std::vector<uint8_t>* layout = package.Find("skin.xml");
    if (!layout) return "there is no skin.xml (the layout)";
    if (!document.Parse(NormalizeToUtf8(std::string(layout->begin(), layout->end())), &parse_error))
        return NotWellFormed("skin.xml", parse_error);
    if (!skin.background) {
        // Defaults to "main" when the root has no background_image; ResolveImageName returns an
        // empty entry when no picture of that name is in the package.
        const std::string name = document.root.Attribute("background_image", "main");
        const std::string entry = ResolveImageName(package, name);
        if (entry.empty())
            return "the background picture \"" + name + "\" (background_image of skin.xml) is not in the skin; add " +
                   name + ".png (or .jpg, .bmp, .gif)";
        // The picture is present, so the reason left is decoding or its size.
        return "the background picture " + entry + " does not decode or does not fit in memory (PNG, JPEG, BMP or "
               "GIF, at most 8192 pixels a side)";
    }
    // Nothing checked here accounts for the refusal, so the loader's own text is passed on,
    // flattened to one line.
    return OneLine(load_error);
}

// Empty when the checker found no near match. before and after wrap the guess, so a section gives
// "; did you mean [patcher]?".
std::string Nearest(const SkinFinding& finding, const std::string& before = "", const std::string& after = "") {
    return finding.nearest.empty() ? std::string() : "; did you mean " + before + finding.nearest + after + "?";
}

// Looks the kind up in the table of control types; a kind missing from it is called "other".
std::string KindName(ControlKind kind) {
    for (const ControlTypeName& type : SkinControlTypes())
        if (type.kind == kind) return type.name;
    return "other";
}

// One finding in English: where (file, line, control) and what the patcher makes of it.
std::string DescribeFinding(const SkinFinding& f) {
    std::string where = f.file + (f.line > 0 ? ":" + std::to_string(f.line) : std::string());
    if (f.control >= 0)
        where += ": control " + std::to_string(f.control + 1) + " (" + (f.control_type.empty() ? "no type" : f.control_type) +
                 (f.control_id.empty() ? std::string(", no id") : " " + f.control_id) + ")";
    std::string what;
    switch (f.issue) {
        case SkinIssue::UnknownSection:
            what = "unknown section [" + f.name + "]: the patcher reads none of its keys" + Nearest(f, "[", "]");
            break;
        case SkinIssue::UnknownKey:
            what = f.section.empty()
                       ? "key " + f.name + " stands before any section: the patcher ignores it (put it under [patcher])"
                       : "unknown key " + f.name + " in [" + f.section + "]: the patcher ignores it";
            // No suggestion is added when the nearest known key equals the name apart from ASCII
            // letter case.
            if (!EqualsNoCaseAscii(f.nearest, f.name)) what += Nearest(f);
            break;
        case SkinIssue::UnknownElement:
            what = "unknown element <" + f.name + ">: the patcher skips it" + Nearest(f, "<", ">");
            break;
        case SkinIssue::UnknownAttribute:
            what = "unknown attribute " + f.name + ": the patcher ignores it" + Nearest(f);
            break;
        case SkinIssue::IgnoredAttribute:
            what = "attribute " + f.name + " is accepted for older skins but draws nothing";
            break;
        case SkinIssue::UnknownType:
            what = "unknown control type \"" + f.name + "\": the control is neither drawn nor clickable" + Nearest(f) +
                   " (types: button, text, gauge, iframe, image)";
            break;
        case SkinIssue::UnknownId:
            what = "id " + f.name + " means nothing to the patcher";
            // The type is compared as written and then trimmed and case-folded, so " Button" also
            // gets the button sentence.
            if (f.control_type == "button" || EqualsNoCaseAscii(TrimAscii(f.control_type), "button"))
                what += ": the button has no link_url or exec_path either, so a click does nothing";
            else if (EqualsNoCaseAscii(TrimAscii(f.control_type), "text"))
                what += ": the text has no text attribute either, so it stays empty";
            what += Nearest(f);
            break;
        case SkinIssue::IdOfOtherType: {
            std::string kinds;
            // Collects every kind this id belongs to, joined by " or ", giving for example "button
            // or text".
            for (const KnownControlId& id : SkinKnownControlIds())
                if (f.name == id.id) kinds += (kinds.empty() ? "" : " or ") + KindName(id.kind);
            what = "id " + f.name + " acts on a " + kinds + " control; on a " + f.control_type + " it means nothing";
            break;
        }
        case SkinIssue::UnknownLocaleKey:
            what = "locale key " + f.name + " is read by neither the patcher nor skin.xml" + Nearest(f);
            break;
        case SkinIssue::TextNotAKey:
            what = f.section + " \"" + f.name + "\" is no locale key: the patcher shows it as written" + Nearest(f);
            break;
        case SkinIssue::MissingPicture:
            // section holds the picture suffix or the attribute that names the picture. An empty
            // name is only tested after the four suffixes, and it means the control has no image
            // attribute at all.
            if (f.section == "_up") what = "no picture " + f.name + " (up): the button is not drawn and cannot be clicked";
            else if (f.section == "_on") what = "no picture " + f.name + " (hover): the up picture shows instead";
            else if (f.section == "_dn") what = "no picture " + f.name + " (pressed): the hover or up picture shows instead";
            else if (f.section == "_ds")
                what = "no picture " + f.name + " (disabled): a disabled button looks like an enabled one";
            else if (f.name.empty()) what = "no image attribute: the button is not drawn and cannot be clicked";
            else if (f.section == "image_empty") what = "no picture " + f.name + " (image_empty): nothing shows under the gauge";
            else what = "no picture " + f.name + " (" + f.section + "): the control draws nothing";
            break;
    }
    return where + ": " + what;
}

// The loader's own warnings that the findings do not already cover, in English.
std::string DescribeLoaderWarning(const std::wstring& warning) {
    // Warnings with these three prefixes are dropped, since the findings already report them; an
    // empty result tells the caller to print nothing.
    const std::string text = OneLine(warning);
    if (text.rfind("quenlor.ini satır", 0) == 0 || text.rfind("Buton görseli yok", 0) == 0 ||
        text.rfind("Gauge görseli yok", 0) == 0)
        return std::string();
    // An XML file the loader could not read: the file name is the text before the marker, and
    // NotWellFormed pulls the line number out of the whole warning.
    const size_t unreadable = text.find(" okunamadı: ");
    if (unreadable != std::string::npos)
        return NotWellFormed(text.substr(0, unreadable), text) + ": the patcher shows its built-in texts";
    // Any other warning holding ": " is reported as a picture that failed to decode, named by the
    // text before the first ": "; a warning without one is passed on as it stands.
    const size_t colon = text.find(": ");
    if (colon != std::string::npos)
        return text.substr(0, colon) + ": the picture does not decode (PNG, JPEG, BMP or GIF, at most 8192 pixels a "
                                       "side): the controls that use it draw nothing";
    return text;
}

// "on (key ids ..., threshold k)" or "off", as the patcher built with this skin will treat updates.
std::string SignedUpdates(const SkinPackage& package, const Skin& skin) {
    // An empty key list means no signature is checked.
    if (skin.settings.update_keys.empty())
        return "off (quenlor.ini gives no update_key: the patcher accepts unsigned updates)";
    std::string ids;
    for (const PublicKeyP256& key : skin.settings.update_keys)
        ids += (ids.empty() ? "" : ", ") + Sha256Hex(key.xy.data(), key.xy.size()).substr(0, 16);
    std::string threshold = "1";
    // The threshold is read straight from quenlor.ini's [patcher] section, defaulting to "1", and
    // shown as written.
    if (const std::vector<uint8_t>* ini = package.Find("quenlor.ini")) {
        const SettingMap map = ParseIniText(std::string(ini->begin(), ini->end()));
        threshold = IniValue(map, "patcher.update_threshold", "1");
    }
    return "on (key ids " + ids + ", threshold " + threshold + ")";
}

}  // namespace

// Reads a whole regular file of at most max_bytes into bytes. On any failure bytes is left empty
// and error holds a sentence that starts with the path; on success error is untouched.
bool ReadBinaryFile(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    // O_CLOEXEC keeps the descriptor from being inherited by programs started later.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot open: " + SystemError();
        return false;
    }
    struct stat info;
    // fstat on the open descriptor checks the very file that is then read, not whatever the path
    // names by then. Folders, devices and pipes are refused before reading.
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
        // The buffer is sized once from fstat, so a file that grows afterwards is read only up to
        // that size.
        bytes->resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (ok && done < bytes->size()) {
            const ssize_t got = read(fd, bytes->data() + done, bytes->size() - done);
            // A read interrupted by a signal is retried; a return of 0 before the end means the
            // file shrank since fstat.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                *error = path + ": cannot read: " + (got < 0 ? SystemError() : std::string("the file got shorter"));
                ok = false;
            } else {
                done += static_cast<size_t>(got);
            }
        }
    }
    // Once open, the descriptor is closed on every path.
    close(fd);
    if (!ok) bytes->clear();
    return ok;
}

// Lists the regular files directly in folder and reads each into entries under its lower-cased
// name; everything else goes to skipped with a reason. Fails on an unreadable folder, too many
// files, two names that clash after lower-casing, or a file that cannot be read.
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
    // stat follows symbolic links, so a link to a file counts as that file and a link to a folder
    // is skipped as a folder.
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
    // Sorting makes entries and notes come out in the same order, whatever order readdir gave.
    std::sort(names.begin(), names.end());
    std::sort(skipped->begin(), skipped->end());
    // The count is checked before any file is read, so an oversized folder costs no reads.
    if (names.size() > kMaxEntries) {
        *error = folder + ": " + std::to_string(names.size()) + " files; a skin package holds at most " +
                 std::to_string(kMaxEntries);
        return false;
    }
    // Keyed by the lower-case stored name. Logo.png and logo.png clash, and since names are sorted
    // by byte, Logo.png ('L' is 0x4C, 'l' is 0x6C) is reported as the earlier one.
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
        // One unreadable or oversized file fails the whole folder, with entries holding only the
        // files read before it.
        if (!ReadBinaryFile(folder + "/" + name, kMaxSkinFileBytes, &entry.data, error)) return false;
        entries->push_back(std::move(entry));
    }
    return true;
}

// A folder is read and packed into image, and it returns without Parse. Program and package files
// are read as bytes, and their entries come from package.Parse.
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
        // Skipped items are only reported as notes; they do not fail the read.
        for (const std::string& item : skipped)
            std::fprintf(stderr, "quenlor-tool: note: %s is left out: a skin package holds only the files directly "
                                 "in the skin folder\n", item.c_str());
        // Packs the folder's entries into image, the bytes a program would embed; an empty result
        // means packing failed.
        input->image = SerializeSkinPackage(input->package.entries);
        if (input->image.empty()) {
            *error = path + ": the skin does not fit in a package (a file of 4 GiB or a name over 65,535 bytes)";
            return false;
        }
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!ReadBinaryFile(path, kMaxProgramBytes, &bytes, error)) return false;
    // Files starting with "MZ" are taken as Windows programs, and the skin package is taken from
    // the program's resources.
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
        // A bare package is read under the program limit and then held to the smaller package
        // limit.
        if (bytes.size() > kMaxPackageBytes) {
            *error = path + ": larger than 256 MiB, surely not a skin package";
            return false;
        }
        input->image = std::move(bytes);
    }
    std::wstring parse_error;
    // The package is parsed with the patcher's own reader, so its refusal text comes from the
    // patcher.
    if (!input->package.Parse(input->image.data(), input->image.size(), &parse_error)) {
        *error = path + ": not a skin package the patcher can read: " + OneLine(parse_error);
        return false;
    }
    return true;
}

// Loads the skin with the patcher's loader, reports problems on stderr, then prints a summary on
// stdout. Returns false when the loader refuses the skin or, with strict, when any warning was
// printed; notes never count.
bool CheckSkin(const SkinInput& input, bool strict, std::string* error) {
    Skin skin;
    std::wstring load_error;
    const bool loaded = skin.Load(input.package, &load_error);
    size_t warning_count = 0;
    // Only warn adds to warning_count, which the summary and strict mode use.
    const auto warn = [&](const std::string& text) {
        std::fprintf(stderr, "quenlor-tool: warning: %s: %s\n", input.path.c_str(), text.c_str());
        ++warning_count;
    };
    const auto note = [&](const std::string& text) {
        std::fprintf(stderr, "quenlor-tool: note: %s: %s\n", input.path.c_str(), text.c_str());
    };
    // On refusal the loader warnings gathered so far are still printed, and then the reason takes
    // the place of the summary.
    if (!loaded) {
        for (const std::wstring& warning : skin.warnings) {
            const std::string text = DescribeLoaderWarning(warning);
            if (!text.empty()) warn(text);
        }
        *error = input.path + ": the patcher refuses this skin: " + RefusalReason(input.package, skin, load_error);
        return false;
    }
    // Name findings are printed first, then those loader warnings they do not already cover.
    for (const SkinFinding& finding : CheckSkinNames(input.package, skin)) {
        // A locale key nothing reads is harmless unless it is a misspelling of one that is read.
        if (finding.issue == SkinIssue::IgnoredAttribute ||
            (finding.issue == SkinIssue::UnknownLocaleKey && finding.nearest.empty()))
            note(DescribeFinding(finding));
        else
            warn(DescribeFinding(finding));
    }
    for (const std::wstring& warning : skin.warnings) {
        const std::string text = DescribeLoaderWarning(warning);
        if (!text.empty()) warn(text);
    }
    // What the patcher passes over without a word.
    for (const SkinPackageEntry& entry : input.package.entries) {
        // Entries the loader used as url or locale file are exempt, since the loader did find them
        // under those names.
        if (HasAsciiCapitals(entry.name) && entry.name != skin.url_file && entry.name != skin.locale_file)
            warn("the entry " + entry.name + " has capitals in its name; the patcher looks names up in lower case "
                 "and never finds it");
    }
    if (skin.remote_config_path.empty())
        warn(skin.url_file + " gives no remoteConfigPath; the patcher will have no server to update from");

    // The warning count here includes every warn call above.
    std::printf("%s: the patcher loads this skin: %zu files, a %d x %d window, %zu controls, %zu warnings\n",
                input.path.c_str(), input.package.entries.size(), skin.background_width, skin.background_height,
                skin.controls.size(), warning_count);
    std::printf("  title \"%s\", url file %s, locale file %s, configuration %s\n",
                OneLine(skin.settings.title).c_str(), skin.url_file.c_str(),
                skin.locale_file.empty() ? "(none: built-in texts)" : skin.locale_file.c_str(),
                skin.remote_config_path.empty() ? "(none)" : OneLine(skin.remote_config_path).c_str());
    std::printf("  signed updates: %s\n", SignedUpdates(input.package, skin).c_str());
    // The summary has already been printed when strict fails, so the user still sees what loaded.
    if (strict && warning_count > 0) {
        *error = input.path + ": the patcher loads this skin with " + std::to_string(warning_count) +
                 " warnings, and --strict refuses them (see above)";
        return false;
    }
    return true;
}

// Writes bytes to path through a temporary file beside it: write everything, set mode, fsync,
// close, run verify on the temporary file, then RenameOver. On any failure the temporary file is
// removed and path is not replaced.
bool WriteFileVerified(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode,
                       const std::function<bool(const std::string& written, std::string* error)>& verify,
                       std::string* error) {
    struct stat info;
    // A folder at path is refused up front; a missing path or an existing file is fine.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        *error = path + ": a folder; give the name of the file to write";
        return false;
    }
    // The temporary file sits in the same folder as path, so the rename stays within one file
    // system; O_TRUNC discards a leftover from an earlier failed run.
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
        // A write interrupted by a signal is retried; short writes go on from where they stopped.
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
    // fsync comes before the rename, so the new contents are on disk before they take the old
    // file's place.
    if (ok && fsync(fd) != 0) {
        *error = temporary + ": cannot write: " + SystemError();
        ok = false;
    }
    // close is checked as well, since some file systems report write errors only then; its error
    // is kept only if nothing failed before.
    if (close(fd) != 0 && ok) {
        *error = temporary + ": cannot write: " + SystemError();
        ok = false;
    }
    // verify sees the finished temporary file; a false return keeps its error and the target is
    // not replaced.
    if (ok && verify && !verify(temporary, error)) ok = false;
    if (ok && !RenameOver(temporary, path)) {
        *error = path + ": cannot replace: " + SystemError();
        ok = false;
    }
    if (!ok) unlink(temporary.c_str());
    return ok;
}

}  // namespace qn::tool
