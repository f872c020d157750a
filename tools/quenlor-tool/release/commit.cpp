// Committing a release: the publication order, and the local OUT_DIR as one place to write it.
#include "release/commit.h"

#include <cerrno>

#include "crypto.h"
#include "files.h"
#include "release/release.h"
#include "tree.h"

namespace qn::tool {

// Steps run in a fixed order and stop at the first failure; anything already put stays in place,
// so a failed run can leave versions and other files written with no configuration pointing at
// them.
bool CommitRelease(const ReleaseWrite& release, ReleaseSink* sink, std::string* error) {
    for (const std::string& version : release.versions)
        if (!sink->PutVersion(version, error)) return false;
    // Signatures before their configurations: a player who gets the new configuration must find its .sig.
    return sink->PutFiles("other files", release.others, error) && sink->PutLocal(release.local, error) &&
           sink->PutFiles("signatures", release.signatures, error) &&
           sink->PutFiles("configurations", release.configurations, error);
}

bool FolderSink::PutVersion(const std::string& name, std::string* error) {
    // The list and its signature go into a side folder named with kStagingSuffix; the final name
    // appears only through the rename below, so a reader never sees a half-written version.
    const std::string staging = JoinPath(out_dir_, name + kStagingSuffix);
    const std::string list_path = JoinPath(staging, kListName);
    if (!WriteFresh(list_path, list_.data(), list_.size(), error)) {
        *error = "cannot write " + list_path + ": " + *error;
        return false;
    }
    Checkpoint();
    if (key_) {
        std::string signature;
        // Signs the same list_ bytes that were just written, so the .sig line matches the file on
        // disk.
        if (!key_->SignatureLine(list_.data(), list_.size(), &signature, error)) return false;
        const std::string signature_file = FormatSignatureFile({signature});
        if (!WriteFresh(list_path + kSignatureSuffix, signature_file.data(), signature_file.size(), error)) {
            *error = "cannot write " + list_path + kSignatureSuffix + ": " + *error;
            return false;
        }
        Checkpoint();
    }
    // Everything of the version on disk before anything points at it, even across a power cut.
    if (!SyncFileSystem(staging, error)) {
        *error = "cannot flush " + staging + " to disk: " + *error;
        return false;
    }
    // The rename comes after the flush; the reverse order could leave the final name pointing at
    // data that a power cut had not yet saved.
    if (!RenameOver(staging, JoinPath(out_dir_, name))) {
        *error = "cannot rename " + staging + ": " + ErrnoText(errno);
        return false;
    }
    // Flushes the parent folder so the rename itself survives a power cut.
    SyncDirectory(out_dir_);
    Checkpoint();
    return true;
}

// The label is not used here. Each file lands at out_dir_ joined with its name, replaced
// atomically.
bool FolderSink::PutFiles(const char*, const std::vector<ReleaseFile>& files, std::string* error) {
    for (const ReleaseFile& file : files) {
        const std::string path = JoinPath(out_dir_, file.name);
        if (!WriteFileAtomic(path, file.bytes, error)) {
            *error = "cannot write " + path + ": " + *error;
            return false;
        }
        Checkpoint();
    }
    return true;
}

bool FolderSink::PutLocal(const std::vector<ReleaseFile>& files, std::string* error) {
    for (const ReleaseFile& file : files) {
        // Local files carry full paths rather than names under out_dir_; missing parent folders
        // are created with mode 0700.
        if (!MakeDirectories(ParentOf(file.name), error, 0700) || !WriteFileAtomic(file.name, file.bytes, error)) {
            *error = "cannot write " + file.name + ": " + *error;
            return false;
        }
        Checkpoint();
    }
    return true;
}

bool SwitchSignatureFile(const std::string* previous_bytes, const std::string& bytes, const SigningKey& key,
                         const std::vector<std::string>& carried_lines, std::string* file, std::string* error) {
    std::vector<std::string> lines(1);
    if (!key.SignatureLine(bytes.data(), bytes.size(), &lines[0], error)) return false;
    if (previous_bytes && *previous_bytes != bytes) {
        std::string line;
        if (!key.SignatureLine(previous_bytes->data(), previous_bytes->size(), &line, error)) return false;
        lines.push_back(line);
    }
    for (const std::string& line : carried_lines) lines.push_back(line);
    *file = FormatSignatureFile(lines);
    return true;
}

bool SwitchSignedDocument(const std::string& path, const std::string* previous_bytes, const std::string& bytes,
                          const SigningKey* key, const std::vector<std::string>& carried_lines, std::string* error) {
    ReleaseWrite write;
    write.configurations.push_back({BaseName(path), bytes});
    if (key) {
        // The bytes are empty here and are filled in by the next call.
        write.signatures.push_back({BaseName(path) + kSignatureSuffix, ""});
        if (!SwitchSignatureFile(previous_bytes, bytes, *key, carried_lines, &write.signatures[0].bytes, error))
            return false;
    }
    // With no versions, CommitRelease writes only the .sig and then the document, both in the
    // document's own folder, in that order.
    FolderSink folder(ParentOf(path), "", nullptr);
    return CommitRelease(write, &folder, error);
}

}  // namespace qn::tool
