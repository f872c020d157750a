// quenlor-tool upload: a published tree onto the operator's web host through rclone (any of its back-ends:
// S3 and compatible stores, SFTP, WebDAV, ...), in the order that keeps players safe: every version folder and
// other file first, then each configuration's signature, then the configurations themselves, so a player
// who updates meanwhile sees the old release or the new one, never a configuration whose files are missing.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <random>

#include "commands/commands.h"
#include "commands/options.h"
#include "files.h"
#include "release/commit.h"
#include "run_program.h"

namespace qn::tool {
namespace {

const char kHelp[] =
    "Usage: quenlor-tool upload OUT_DIR REMOTE [--dry-run] [--rclone-config FILE]\n"
    "\n"
    "Uploads OUT_DIR (what publish wrote) to REMOTE with rclone (Debian: apt-get install rclone). REMOTE is any\n"
    "rclone destination: a remote set up with `rclone config` and a path (\"mycdn:games/mygame\"), for S3 and\n"
    "compatible stores, SFTP, WebDAV, FTP and the rest.\n"
    "\n"
    "The order keeps players safe: the version folders and every other file first, then the configurations'\n"
    ".sig files, then the configurations (the .xml files at the top of OUT_DIR). A file of a version folder\n"
    "that publish linked from the previous version is copied on the server from that version (server-side,\n"
    "where the back-end can) instead of being uploaded again, and files already on the server are skipped.\n"
    "Unfinished work (*.partial, *.qntmp) and a publish state left by earlier versions of the tool\n"
    "(.quenlor-publish) are never uploaded. Nothing\n"
    "is deleted on the server: remove old versions there after `quenlor-tool prune` with rclone itself.\n"
    "\n"
    "  --dry-run             say what would be uploaded, upload nothing\n"
    "  --rclone-config FILE  the rclone configuration to use instead of rclone's own\n";

// What publish leaves while it works, and the state earlier versions of the tool kept in OUT_DIR; never served.
bool NeverUploaded(const std::string& name) {
    const auto ends = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    return name == ".quenlor-publish" || ends(".partial") || ends(".qntmp");
}

bool VersionNumber(const std::string& name, unsigned long long* number) {
    if (name.size() < 2 || name[0] != 'v' || name.size() > 20) return false;
    for (size_t i = 1; i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    *number = std::strtoull(name.c_str() + 1, nullptr, 10);
    return true;
}

// Every regular file under `folder`, relative to it, sorted; false with a message when a folder cannot be read.
bool ListFiles(const std::string& folder, const std::string& prefix, std::vector<std::string>* files,
               std::string* error) {
    DIR* dir = opendir((folder + (prefix.empty() ? "" : "/" + prefix)).c_str());
    if (!dir) {
        *error = folder + "/" + prefix + ": cannot read: " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* found = readdir(dir)) {
        const std::string name = found->d_name;
        if (name != "." && name != ".." && !NeverUploaded(name)) names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string relative = prefix.empty() ? name : prefix + "/" + name;
        struct stat info;
        if (lstat((folder + "/" + relative).c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            if (!ListFiles(folder, relative, files, error)) return false;
        } else if (S_ISREG(info.st_mode)) {
            files->push_back(relative);
        }
    }
    return true;
}

std::string RemoteJoin(const std::string& remote, const std::string& path) {
    if (remote.empty() || remote.back() == ':' || remote.back() == '/') return remote + path;
    return remote + "/" + path;
}

class Uploader {
public:
    Uploader(std::string rclone, std::vector<std::string> common, bool dry_run)
        : rclone_(std::move(rclone)), common_(std::move(common)), dry_run_(dry_run) {}

    // rclone copy SOURCE DEST of the listed files (relative to SOURCE); false with a message on failure.
    // `always`: upload even what looks the same on the server. Many back-ends (WebDAV among them) compare by
    // size alone, and a new configuration is often exactly as long as the old one.
    bool Copy(const std::string& source, const std::string& destination, const std::vector<std::string>& files,
              const std::string& list_path, bool always, std::string* error) {
        if (files.empty()) return true;
        FILE* list = std::fopen(list_path.c_str(), "wb");
        if (!list) {
            *error = list_path + ": cannot write: " + std::strerror(errno);
            return false;
        }
        for (const std::string& file : files) std::fprintf(list, "%s\n", file.c_str());
        const bool written = std::fclose(list) == 0;
        if (!written) {
            *error = list_path + ": cannot write";
            return false;
        }
        std::vector<std::string> command = {rclone_, "copy", source, destination, "--files-from-raw", list_path,
                                            "--no-traverse"};
        command.insert(command.end(), common_.begin(), common_.end());
        if (dry_run_) command.push_back("--dry-run");
        if (always) command.push_back("--ignore-times");
        const ProgramResult result = RunProgram(command);
        if (!result.started || result.exit_code != 0) {
            std::string output = result.output;
            while (!output.empty() && output.back() == '\n') output.pop_back();
            const size_t last = output.rfind('\n');
            *error = "rclone could not copy " + std::to_string(files.size()) + " files from " + source + " to " +
                     destination + ": " + (last == std::string::npos ? output : output.substr(last + 1));
            return false;
        }
        return true;
    }

private:
    std::string rclone_;
    std::vector<std::string> common_;
    bool dry_run_;
};

// The web host as a place to commit a release: a version folder is copied file by file, the files publish
// linked from the previous version copied on the server from there; the files at the top are always sent.
class RcloneSink : public ReleaseSink {
public:
    RcloneSink(Uploader* uploader, std::string out, std::string remote, std::string list_path)
        : uploader_(uploader), out_(std::move(out)), remote_(std::move(remote)), list_path_(std::move(list_path)) {}

    bool PutVersion(const std::string& name, std::string* error) override {
        const std::string folder = out_ + "/" + name;
        std::vector<std::string> files, linked, fresh;
        if (!ListFiles(folder, "", &files, error)) return false;
        for (const std::string& file : files) {
            if (!previous_.empty() && SameFile(folder + "/" + file, out_ + "/" + previous_ + "/" + file))
                linked.push_back(file);
            else
                fresh.push_back(file);
        }
        std::printf("%s: %zu files to upload, %zu copied on the server from %s\n", name.c_str(), fresh.size(),
                    linked.size(), previous_.empty() ? "-" : previous_.c_str());
        std::fflush(stdout);
        if (!uploader_->Copy(RemoteJoin(remote_, previous_), RemoteJoin(remote_, name), linked, list_path_, false,
                             error) ||
            !uploader_->Copy(folder, RemoteJoin(remote_, name), fresh, list_path_, false, error))
            return false;
        uploaded += fresh.size();
        server_copies += linked.size();
        previous_ = name;
        return true;
    }

    // A version folder never changes once published, so what is there already is skipped; the files at the top
    // change with every publish and are always sent.
    bool PutFiles(const char* kind, const std::vector<ReleaseFile>& files, std::string* error) override {
        if (files.empty()) return true;
        std::printf("%s: %zu\n", kind, files.size());
        std::fflush(stdout);
        std::vector<std::string> names;
        for (const ReleaseFile& file : files) names.push_back(file.name);
        if (!uploader_->Copy(out_, remote_, names, list_path_, true, error)) return false;
        uploaded += files.size();
        return true;
    }

    size_t uploaded = 0, server_copies = 0;

private:
    Uploader* uploader_;
    std::string out_, remote_, list_path_;
    std::string previous_;  // the version folder sent before
};

}  // namespace

int UploadCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    if (!ParseCommand(args, "upload", kHelp, {{"--dry-run", false, false}, {"--rclone-config", true, false}}, &line,
                      &exit_code))
        return exit_code;
    std::string error;
    if (line.positional().size() != 2) return UsageError("upload", "give the published folder and the rclone destination");
    const std::string out = line.positional()[0];
    const std::string remote = line.positional()[1];
    if (!IsDirectory(out)) return Failure(out + ": no such folder (give the OUT_DIR publish wrote)");
    if (remote.empty() || remote[0] == '-') return UsageError("upload", "REMOTE must be an rclone destination such as mycdn:games/mygame");

    std::string rclone = FindOnPath("rclone");
    if (const char* chosen = std::getenv("QN_RCLONE")) rclone = chosen;
    if (rclone.empty())
        return Failure("upload copies through rclone, which is not installed: install it (Debian: apt-get install "
                       "rclone; Windows: rclone.exe on the PATH) or set QN_RCLONE");
    std::vector<std::string> common;
    if (line.Has("--rclone-config")) common = {"--config", line.Value("--rclone-config")};

    // The top of OUT_DIR: version folders, the configurations and their signatures, and everything else.
    std::vector<std::pair<unsigned long long, std::string>> versions;
    ReleaseWrite write;
    std::vector<std::string> top;
    if (!ListFiles(out, "", &top, &error)) return Failure(error);
    for (const std::string& path : top) {
        const size_t slash = path.find('/');
        const std::string first = path.substr(0, slash);
        unsigned long long number = 0;
        if (slash != std::string::npos && VersionNumber(first, &number)) {
            if (versions.empty() || versions.back().second != first) versions.push_back({number, first});
        } else if (slash == std::string::npos && path.size() > 4 && path.compare(path.size() - 4, 4, ".xml") == 0) {
            write.configurations.push_back({path, ""});
        } else if (slash == std::string::npos && path.size() > 8 && path.compare(path.size() - 8, 8, ".xml.sig") == 0) {
            write.signatures.push_back({path, ""});
        } else {
            write.others.push_back({path, ""});
        }
    }
    if (write.configurations.empty())
        return Failure(out + ": no configuration (.xml) at its top; is this the folder publish wrote?");
    std::sort(versions.begin(), versions.end());
    for (const auto& version : versions) write.versions.push_back(version.second);

    // rclone reads each batch's names from a file of ours, outside OUT_DIR.
    // A new name of our own (created, never taken over), so nobody else's file is written through.
    std::string list_path;
    std::random_device random;
    for (int attempt = 0; list_path.empty(); ++attempt) {
        char name[40];
        std::snprintf(name, sizeof(name), "quenlor-upload.%08x%08x", random(), random());
        const std::string candidate = JoinPath(TemporaryFolder(), name);
        if (WriteNewFile(candidate, "", 0600, &error)) list_path = candidate;
        else if (attempt == 8) return Failure(candidate + ": cannot create: " + error);
    }
    struct RemoveOnExit {
        std::string path;
        ~RemoveOnExit() { std::remove(path.c_str()); }
    } remove_list{list_path};
    Uploader uploader(rclone, common, line.Has("--dry-run"));
    RcloneSink sink(&uploader, out, remote, list_path);
    if (!CommitRelease(write, &sink, &error)) return Failure(error);
    std::printf("%s: %s %s: %zu files uploaded or already there, %zu copied on the server; the configuration last\n",
                remote.c_str(), line.Has("--dry-run") ? "would be uploaded from" : "uploaded from", out.c_str(),
                sink.uploaded, sink.server_copies);
    return kExitOk;
}

}  // namespace qn::tool
