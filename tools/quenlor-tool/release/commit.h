#pragma once
// The one order in which a release becomes visible, wherever it is written: every version folder whole, then
// the other files, then the configurations' signatures, then the configurations. A player who updates
// meanwhile sees the old release or the new one, never a configuration whose files or signature are missing.
// publish and rollback write through a sink on OUT_DIR, upload through one on an rclone remote.

#include <string>
#include <vector>

namespace qn::tool {

class SigningKey;

// One file at the top of the tree: its name there and, when the sink writes it, its bytes (upload copies the
// file of that name from OUT_DIR instead).
struct ReleaseFile {
    std::string name;
    std::string bytes;
};

// What one commit makes visible, by kind; each kind in the order given.
struct ReleaseWrite {
    std::vector<std::string> versions;  // version folders, oldest first
    std::vector<ReleaseFile> others;
    // Files of the operator's machine that are never served (the publish state), by full path: written after
    // the other files, so they describe a release whose files are all in place.
    std::vector<ReleaseFile> local;
    std::vector<ReleaseFile> signatures;  // the configurations' .sig
    std::vector<ReleaseFile> configurations;
};

class ReleaseSink {
public:
    virtual ~ReleaseSink() = default;
    // Makes the version folder `name` whole where it is served; false with the reason.
    virtual bool PutVersion(const std::string& name, std::string* error) = 0;
    // Writes `files`, all of one kind, in their order; false with the reason.
    virtual bool PutFiles(const char* kind, const std::vector<ReleaseFile>& files, std::string* error) = 0;
    // Writes the files that stay on this machine; a sink that only serves has none to write.
    virtual bool PutLocal(const std::vector<ReleaseFile>&, std::string*) { return true; }
};

// Hands `release` to `sink` in the publication order; stops at the first failure (false with the reason).
bool CommitRelease(const ReleaseWrite& release, ReleaseSink* sink, std::string* error);

// OUT_DIR on the local disk. A version folder is built under "<name>.partial"; committing it writes its list
// (and the list's signature when a key is given), flushes it to disk and renames it. Files are replaced
// through a temporary file and a rename.
class FolderSink : public ReleaseSink {
public:
    FolderSink(std::string out_dir, std::string list, const SigningKey* key)
        : out_dir_(std::move(out_dir)), list_(std::move(list)), key_(key) {}
    bool PutVersion(const std::string& name, std::string* error) override;
    bool PutFiles(const char* kind, const std::vector<ReleaseFile>& files, std::string* error) override;
    bool PutLocal(const std::vector<ReleaseFile>& files, std::string* error) override;

private:
    std::string out_dir_;
    std::string list_;
    const SigningKey* key_;
};

// The signature file of a signed document being replaced: the line of the new bytes, the line of the previous
// bytes too while it is being replaced (a reader may fetch the old document and then the signature), then
// `carried_lines`. False with the reason.
bool SwitchSignatureFile(const std::string* previous_bytes, const std::string& bytes, const SigningKey& key,
                         const std::vector<std::string>& carried_lines, std::string* file, std::string* error);

// A signed document replaced in OUT_DIR (or any folder): first its .sig (SwitchSignatureFile), then the document
// itself, each by a rename. Without a key only the document is written.
bool SwitchSignedDocument(const std::string& path, const std::string* previous_bytes, const std::string& bytes,
                          const SigningKey* key, const std::vector<std::string>& carried_lines, std::string* error);

}  // namespace qn::tool
