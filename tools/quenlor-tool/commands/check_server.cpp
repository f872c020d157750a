// check-server: downloads what a live server offers the patcher, with the patcher's own URL rules and
// parsers, and reports everything a patcher would stumble over.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "base/crc32.h"
#include "base/text.h"
#include "base/values.h"
#include "commands/commands.h"
#include "commands/options.h"
#include "commands/progress.h"
#include "crypto.h"
#include "engine/delta.h"
#include "engine/records.h"
#include "engine/removed.h"
#include "engine/trust.h"
#include "files.h"
#include "http_client.h"
#include "lz/lz.h"
#include "lz_digest.h"
#include "skin/locale.h"
#include "tree.h"
#include "xml/xml.h"

namespace qn::tool {
namespace {

constexpr char kHelp[] =
    "Usage: quenlor-tool check-server CONFIG_URL [--key KEY] [--threshold K] [--channel NAME] [--require-https]\n"
    "                                 [--connections N]\n"
    "\n"
    "Fetches the configuration at CONFIG_URL the way the patcher does, then every source's file list and\n"
    "every listed file and the patcher's own executable: each .lz is downloaded, decoded, and its CRC-32,\n"
    "size and SHA-256 compared with the list. For a list line with delta=, the block index (.qnd) must have\n"
    "that SHA-256 and describe the listed file, and every block of the container (.qnb) must decode on its\n"
    "own to its index record (length, CRC-32, SHA-256, weak checksum); together they must be the listed\n"
    "file. The lists and files are checked at every mirror too. The configuration and the lists must pass\n"
    "the patcher's own rules (the same code): channel, pinned lists, serials, expiry, signatures.\n"
    "Reports every mismatch; exit code 0 only when all is well.\n"
    "\n"
    "  --key KEY          also check the signatures, as a patcher whose skin has this update_key: a public\n"
    "                     key text, a .pub file or the private key file; may be repeated (key rotation)\n"
    "  --threshold K      signatures by K different keys are needed (the skin's update_threshold; default 1)\n"
    "  --channel NAME     the skin's channel (default live)\n"
    "  --require-https    as a patcher whose skin has require_https=1\n"
    "  --connections N    parallel downloads (default 4)\n";

// The patcher's refusal in the tool's words.
std::string RefusalText(const TrustVerdict& v) {
    // Converts the three wide fields to UTF-8 once, so that each case below can build its message
    // by plain concatenation.
    const std::string what = WideToUtf8(v.what), value = WideToUtf8(v.value), expected = WideToUtf8(v.expected);
    switch (v.rule) {
        case TrustRule::Ok: return "";
        case TrustRule::HttpAddress: return what + " " + value + " is not https (require_https)";
        case TrustRule::SerialInvalid: return "qn_serial is not a whole number";
        case TrustRule::Rollback:
            // Rollback covers two cases, told apart by `what`: the configuration's own qn_serial,
            // or a list's "# qn_serial" line compared with the configuration's serial.
            if (what == "qn_serial") return "qn_serial " + value + " is lower than " + expected;
            // A value of "yok" is taken to mean that the list carries no serial line at all; any
            // other value is a serial lower than the expected one.
            return value == "yok" ? "no \"# qn_serial\" line (a signed list must carry the release's serial)"
                                  : "\"# qn_serial " + value + "\" is lower than the configuration's " + expected;
        case TrustRule::WrongChannel: return "channel " + value + ", the patcher's is " + expected;
        case TrustRule::ExpiresInvalid: return "qn_expires is not YYYY-MM-DDTHH:MM:SSZ";
        case TrustRule::Expired: return "expired (qn_expires passed); run quenlor-tool resign";
        case TrustRule::PinInvalid: return "the qn_list_sha256 of " + what + " is not 64 hexadecimal digits";
        case TrustRule::ListMismatch: return "SHA-256 " + value + ", the configuration pins " + expected;
        case TrustRule::HashMissing: return "entry " + what + " has no sha256= token";
        case TrustRule::PatcherSizeInvalid: return "qn_patcher_size is not a whole number";
    }
    // Reached only when v.rule holds a value outside the enumerators above; it returns the same
    // empty text as Ok.
    return "";
}

// These are short names for the UTF-8 and wide conversions; the URL helpers here take wide
// strings, and the HTTP client takes narrow ones.
std::string Narrow(const std::wstring& text) { return WideToUtf8(text); }
std::wstring Wide(const std::string& text) { return Utf8ToWide(text); }

std::string SkippedText(const SkippedListLine& skipped) {
    const std::string line = "line " + std::to_string(skipped.line) + ": ";
    switch (skipped.reason) {
        case SkippedListLine::Reason::Tokens:
            return line + std::to_string(skipped.tokens) + " tokens (a line has 3, or 5 and more)";
        case SkippedListLine::Reason::Numbers: return line + "the CRC or the size is not a number";
        case SkippedListLine::Reason::Path: return line + "the patcher refuses the path " + skipped.path;
        case SkippedListLine::Reason::EngineFile:
            return line + "the path " + skipped.path + " is where the patcher keeps its own working files";
    }
    // Fallback for a reason outside the enumerators; only the line prefix is returned.
    return line;
}

// Gives "t=<milliseconds>" from steady_clock, which is not wall-clock time. Calls made at least a
// millisecond apart get different queries.
std::string CacheBuster() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return "t=" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Always gives at least 8 lowercase hex digits with leading zeros; for example, 0x1a2b gives
// "00001a2b". The 16-byte buffer leaves room for the terminator.
std::string Hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08x", value);
    return text;
}

// One file to fetch from one base URL. The same listed file at a mirror becomes a separate Entry,
// with its own URL and label suffix.
struct Entry {
    // Address of the .lz at this base, with a "v=<crc hex>" query.
    std::string url;
    std::string label;  // the path and source for messages
    // CRC-32 of the decoded file, as the list gives it.
    uint32_t crc = 0;
    // Decoded size in bytes, from the list; it is also this entry's share of the progress work.
    uint64_t size = 0;
    std::string sha256;  // empty when the list has none
    // From the list's delta= token: the SHA-256 of the block index, and where the index and the container
    // lie. All empty when the file has none.
    std::string delta;
    std::string index_url;
    std::string container_url;
};

// " (block 4 is missing or cut short)" for the blocks a short container lacks; empty when none.
std::string MissingBlocks(size_t first, size_t count) {
    // `first` is the number of blocks fully received and `count` is the index's block count. If
    // every block arrived, nothing is added.
    if (first >= count) return "";
    // One block short: with first 5 and count 6 this gives " (block 5 is missing or cut short)".
    // With first 4 and count 6 it gives "blocks 4 to 5".
    if (first + 1 == count) return " (block " + std::to_string(first) + " is missing or cut short)";
    return " (blocks " + std::to_string(first) + " to " + std::to_string(count - 1) + " are missing or cut short)";
}

// Bytes of the decoder's output, up to a limit: a damaged block cannot make it hold more than a block.
class BoundedSink : public LzWriter {
public:
    // `limit` is the decoded length the index gives for one block. The vector is cleared by the
    // caller before each block.
    BoundedSink(std::vector<uint8_t>* bytes, size_t limit) : bytes_(bytes), limit_(limit) {}
    bool Write(const uint8_t* data, size_t size) override {
        // Written as a subtraction, so it cannot overflow: bytes_->size() never exceeds limit_.
        // For example, with limit 65536, 65000 held and a 600-byte write, 600 > 536 refuses the
        // write.
        if (size > limit_ - bytes_->size()) {
            // Records the overflow, so that FinishBlock can tell a refused write from damaged
            // compressed data.
            over_ = true;
            return false;
        }
        bytes_->insert(bytes_->end(), data, data + size);
        return true;
    }
    bool over() const { return over_; }

private:
    std::vector<uint8_t>* bytes_;
    const size_t limit_;
    bool over_ = false;
};

// Checks a block container while it downloads, as the patcher would use each block: one stored block at a
// time is decoded on its own and compared with its index record, and the decoded blocks are hashed as the
// whole file. Holds one stored and one decoded block, never the container.
class ContainerCheck {
public:
    // Reserves one nominal block for the decoded bytes, so each block's decode fills a buffer that
    // is already sized.
    ContainerCheck(const DeltaIndex& index, Progress* progress) : index_(index), progress_(progress) {
        decoded_.reserve(index.block_bytes);
    }

    // Never stops the download: damage is counted, and bytes past the index's size only counted.
    bool Consume(const char* data, size_t size) {
        // Counts every byte, including any past the last block. CheckDelta compares this total
        // with the index's container size.
        received_ += size;
        // One chunk can finish a block and start the next, so the loop keeps splitting it. Once
        // every block is done, the remaining bytes are only counted.
        while (size > 0 && next_ < index_.blocks.size()) {
            // Takes the smaller of what the chunk still holds and what the current block still
            // lacks. With stored_bytes 1000, 700 held and a 500-byte chunk, it takes 300, and the
            // next 200 start the next block.
            const size_t take = std::min<size_t>(size, index_.blocks[next_].stored_bytes - stored_.size());
            stored_.insert(stored_.end(), data, data + take);
            data += take;
            size -= take;
            if (stored_.size() == index_.blocks[next_].stored_bytes) FinishBlock();
        }
        // Always true, so a damaged block never ends the stream; damage is found later through
        // bad_blocks().
        return true;
    }

    uint64_t received() const { return received_; }
    size_t checked_blocks() const { return next_; }
    size_t bad_blocks() const { return bad_blocks_; }
    const std::string& first_bad() const { return first_bad_; }
    // Sum of the index lengths of finished blocks; CheckDelta returns it so DownloadLoop can top
    // up the progress.
    uint64_t counted() const { return counted_; }  // reported to the progress
    // The running state starts at all ones and is complemented here, so the result is the whole
    // file's CRC-32 once every block is finished.
    uint32_t crc() const { return ~crc_state_; }
    // Finishes the whole-file hash; CheckDelta calls it only after every block has matched.
    std::string FinishSha256Hex() { return sha_.FinishHex(); }

private:
    void FinishBlock() {
        const DeltaBlock& record = index_.blocks[next_];
        // The decoded length the index expects for this block; it bounds the sink and is compared
        // with the decoder's output.
        const uint32_t length = index_.BlockLength(next_);
        decoded_.clear();
        BoundedSink sink(&decoded_, length);
        MemReader reader(stored_.data(), stored_.size());
        // Each stored block is decoded alone from its own bytes, with no state carried over from
        // earlier blocks.
        const LzResult result = LzDecode(reader, &sink, nullptr, nullptr);
        std::string why;
        // The tests run from coarse to fine. Overflow comes first, because a failed decode with
        // the sink over its limit means the data decoded too far, not that it is corrupt.
        if (!result.ok && sink.over()) {
            why = "decodes to more than the index's " + std::to_string(length) + " bytes";
        } else if (!result.ok) {
            why = "does not decode (" + WideToUtf8(result.message) + ")";
        } else if (result.outputSize != length) {
            why = "decodes to " + std::to_string(result.outputSize) + " bytes, the index says " + std::to_string(length);
        } else if (result.crc != record.crc32) {
            why = "CRC-32 " + Hex8(result.crc) + ", the index says " + Hex8(record.crc32);
        } else {
            // The strong and weak checksums are computed only when length and CRC-32 already
            // match.
            uint8_t digest[32];
            // block_sha_ is reused for every block; each Finish starts it over, so no reset is
            // needed here.
            block_sha_.Update(decoded_.data(), decoded_.size());
            block_sha_.Finish(digest);
            const uint32_t weak = DeltaWeakChecksum(decoded_.data(), decoded_.size());
            // Compares only the index record's strong bytes, which is why the message says the
            // SHA-256 "starts" with them.
            if (std::memcmp(digest, record.strong, sizeof(record.strong)) != 0)
                why = "SHA-256 starts " + HexText(digest, sizeof(record.strong)) + ", the index says " +
                      HexText(record.strong, sizeof(record.strong)) + " (same CRC-32: forged or damaged)";
            else if (weak != record.weak)
                why = "weak checksum " + Hex8(weak) + ", the index says " + Hex8(record.weak);
        }
        // The post-increment both counts the bad block and keeps details for the first one only.
        // Its byte range comes from offset_ and the stored size.
        if (!why.empty() && bad_blocks_++ == 0)
            first_bad_ = "block " + std::to_string(next_) + " (container bytes " + std::to_string(offset_) + " to " +
                         std::to_string(offset_ + stored_.size() - 1) + "): " + why;
        // Damaged blocks go into the whole-file sums as decoded, so the sums differ too; they are reported
        // only when every block matched.
        Crc32Update(&crc_state_, decoded_.data(), decoded_.size());
        sha_.Update(decoded_.data(), decoded_.size());
        // Adds the index length even when a damaged block decoded to fewer bytes, so every block
        // moves the progress by the same planned amount.
        progress_->Add(length);
        counted_ += length;
        // Moves to the next block's start in the container, which the next error message uses.
        offset_ += stored_.size();
        stored_.clear();
        ++next_;
    }

    const DeltaIndex& index_;
    Progress* const progress_;
    std::vector<uint8_t> stored_;
    std::vector<uint8_t> decoded_;
    size_t next_ = 0;  // the block stored_ fills
    uint64_t offset_ = 0;  // of that block in the container
    uint64_t received_ = 0;
    uint64_t counted_ = 0;
    size_t bad_blocks_ = 0;
    std::string first_bad_;
    uint32_t crc_state_ = 0xFFFFFFFFu;
    Sha256 sha_;        // of the whole file
    Sha256 block_sha_;  // of one block, started over by each Finish
};

// Run fetches the configuration and the lists on its own thread and fills entries_. Worker threads
// then share entries_ through the atomic cursor next_, and problems_ under its mutex.
class Checker {
public:
    Checker(const std::vector<PublicKey>& keys, const UpdatePolicy& policy, int connections)
        : keys_(keys), policy_(policy), connections_(connections) {}
    // Returns kExitOk only if no Problem was recorded during the whole run.
    int Run(const std::string& config_url);

private:
    // Records a problem, which makes the exit code a failure, and prints it with a "PROBLEM:"
    // prefix.
    void Problem(const std::string& text);
    // Only prints the text; a note never changes the exit code.
    void Note(const std::string& text);
    // Checks the detached signature of `document` fetched from `url`; a problem when it is missing or wrong
    // and keys were given, a note otherwise.
    void CheckSignature(Http* http, const std::string& url, const std::string& what, const std::string& document);
    // Fetches the self-update executable named by the configuration and checks its size, decoding,
    // CRC-32 and SHA-256.
    void CheckPatcher(Http* http, const RemoteConfig& config, const XmlElement& root);
    // The list's "# qn_removed" lines as the patcher reads them: the ones it ignores are problems.
    void CheckRemovedLines(const std::string& what, const std::vector<uint8_t>& list, const std::vector<FileEntry>& listed);
    // Downloads one entry's .lz to a temporary file and checks its decoding, size, CRC-32 and
    // SHA-256 against the list.
    void CheckFile(Http* http, const Entry& entry);
    // The block index and the block container of an entry with delta=; returns the bytes it reported to
    // the progress (at most the entry's size).
    uint64_t CheckDelta(Http* http, const Entry& entry);
    // Worker body: takes entries off the shared cursor until none are left, using one Http per
    // thread.
    void DownloadLoop();

    // A reference: the caller's key vector must outlive the Checker, as it does in
    // CheckServerCommand.
    const std::vector<PublicKey>& keys_;
    const UpdatePolicy policy_;  // its keys are keys_, for the shared rules
    const int connections_;
    // Set only while the workers run; Problem and Note print straight to stdout whenever it is
    // null.
    std::unique_ptr<Progress> progress_;
    std::mutex problems_lock_;  // guards problems_
    std::vector<std::string> problems_;
    // Filled by Run before any worker starts, and only read afterwards.
    std::vector<Entry> entries_;
    // Shared cursor: each post-increment hands exactly one entry index to one worker.
    std::atomic<size_t> next_{0};
};

void Checker::Problem(const std::string& text) {
    {
        // The lock covers only the push_back; printing happens after it is released.
        std::lock_guard<std::mutex> hold(problems_lock_);
        problems_.push_back(text);
    }
    const std::string line = "PROBLEM: " + text;
    // During the download phase, lines go through the progress display; before and after it, they
    // go straight to stdout.
    if (progress_) progress_->Line(line);
    else std::printf("%s\n", line.c_str());
}

void Checker::Note(const std::string& text) {
    if (progress_) progress_->Line(text);
    else std::printf("%s\n", text.c_str());
}

void Checker::CheckRemovedLines(const std::string& what, const std::vector<uint8_t>& list,
                                const std::vector<FileEntry>& listed) {
    std::vector<RemovedFile> removed;
    // Parses the list's removed-file lines as the patcher does; the return value counts lines that
    // were ignored.
    const unsigned ignored = ParseRemovedFiles(list, &removed);
    if (ignored)
        Problem(what + ": " + std::to_string(ignored) + " \"# qn_removed\" line(s) the patcher ignores (not \"# qn_removed "
                "<crc32> <size> sha256=<hex> <path>\", or a path it refuses)");
    if (removed.empty()) return;
    // Paths are lowercased on both sides, so a removed path that is listed again in another letter
    // case still counts as kept.
    std::set<std::wstring> paths;
    for (const FileEntry& entry : listed) paths.insert(ToLowerWide(entry.path));
    size_t listed_again = 0;
    // count() on a set gives 0 or 1, so this counts removed entries whose path is also listed; a
    // duplicate removed line counts twice.
    for (const RemovedFile& file : removed) listed_again += paths.count(ToLowerWide(file.path));
    Note(what + ": " + std::to_string(removed.size()) + " file(s) of earlier releases named as removed (players' "
         "unchanged copies are deleted after an update)" +
         (listed_again ? "; " + std::to_string(listed_again) + " of them listed again, so kept" : ""));
}

void Checker::CheckSignature(Http* http, const std::string& url, const std::string& what,
                             const std::string& document) {
    // The signature address is derived from the document's URL as fetched, including its
    // cache-busting query.
    const std::string sig_url = Narrow(SignatureUrl(Wide(url)));
    std::string body;
    std::string error;
    // A missing signature is a problem only when keys were given; without keys, an unsigned
    // document passes without comment.
    if (!http->Get(sig_url, kSignatureFileMaxBytes, &body, &error)) {
        if (!keys_.empty()) Problem(what + ": no signature at " + sig_url + " (" + error + ")");
        return;
    }
    // Without keys, only the signature file's shape is checked. A malformed line of its own kind
    // is a problem, because the patcher refuses the whole file.
    if (keys_.empty()) {
        std::vector<SignatureFileLine> lines;
        if (!ReadSignatureLines(body, &lines, &error)) {
            Problem(what + ": " + sig_url + " is not a signature file: " + error);
            return;
        }
        size_t ours = 0;
        for (const SignatureFileLine& line : lines) {
            if (!line.ours) continue;
            ++ours;
            if (!line.well_formed)
                Problem(what + ": " + sig_url + " line " + std::to_string(line.number) +
                        " is a malformed signature line; the patcher refuses the whole file");
        }
        Note(what + ": signed (" + std::to_string(ours) + " signature lines; give --key to check them)");
        return;
    }
    std::string result;
    // With keys, the patcher's rule decides, with the policy's threshold. On failure `result`
    // holds the reason; on success it names the key.
    if (!CheckSignatureRule(document, body, keys_, policy_.threshold, &result))
        Problem(what + ": " + result + " (" + sig_url + ")");
    else
        Note(what + ": good signature by key " + result);
}

void Checker::CheckPatcher(Http* http, const RemoteConfig& config, const XmlElement& root) {
    // No self-update URL means there is nothing to check.
    if (config.qn_patcher_url.empty()) return;
    // Without a valid CRC-32 the download below could not be checked, so the check stops here.
    if (!config.qn_patcher_crc32_valid) {
        Problem("qn_patcher_url is set but qn_patcher_crc32 is not a CRC-32; the patcher never updates itself");
        return;
    }
    // Read from the parsed XML root as written, trimmed; empty when the attribute is absent.
    const std::string sha = TrimAscii(root.Attribute("qn_patcher_sha256", ""));
    if (sha.empty() && !keys_.empty())
        Problem("qn_patcher_sha256 is missing; patchers with update_key need it to update themselves");
    // Adds "v=<crc hex>" to the executable's URL, as the list's files get.
    const std::string url = Narrow(UrlAddQuery(config.qn_patcher_url, L"v=" + Wide(Hex8(config.qn_patcher_crc32))));
    std::string body;
    std::string error;
    // Lowercased with the query cut off before the suffix test, so "Patcher.EXE.LZ?x=1" still
    // counts as compressed.
    std::string base = ToLowerAscii(Narrow(config.qn_patcher_url));
    base = base.substr(0, base.find('?'));
    const bool lz = EndsWithNoCaseAscii(base, kLzSuffix);
    // The download cap starts at the global maximum. With a known size it is lowered to that size,
    // or for .lz to the worst-case compressed length of that size.
    uint64_t limit = kMaxPatcherDownloadBytes;
    if (config.qn_patcher_size_known)
        limit = std::min<uint64_t>(limit, lz ? LzWorstCaseBytes(config.qn_patcher_size) : config.qn_patcher_size);
    else if (!keys_.empty())
        Note("qn_patcher_size is not set: patchers bound the patcher's download by 64 MiB only (publish again)");
    if (!http->Get(url, limit, &body, &error)) {
        Problem("patcher " + url + ": " + error);
        return;
    }
    std::vector<uint8_t> exe(body.begin(), body.end());
    // The first four bytes are read as a little-endian decoded size and compared before decoding.
    // For example, the bytes 00 10 00 00 give 4096.
    if (lz && body.size() >= 4 && config.qn_patcher_size_known) {
        const uint64_t declared = static_cast<uint8_t>(body[0]) | static_cast<uint64_t>(static_cast<uint8_t>(body[1])) << 8 |
                                  static_cast<uint64_t>(static_cast<uint8_t>(body[2])) << 16 |
                                  static_cast<uint64_t>(static_cast<uint8_t>(body[3])) << 24;
        if (declared != config.qn_patcher_size) {
            Problem("patcher " + url + ": the .lz declares " + std::to_string(declared) +
                    " bytes, qn_patcher_size says " + std::to_string(config.qn_patcher_size));
            return;
        }
    }
    if (lz) {
        std::wstring message;
        if (!LzDecodeMemory(reinterpret_cast<const uint8_t*>(body.data()), body.size(), &exe, &message)) {
            Problem("patcher " + url + ": does not decode (" + Narrow(message) + ")");
            return;
        }
    }
    const uint32_t crc = Crc32(exe.data(), exe.size());
    // An empty executable counts as a mismatch even if its CRC-32 happened to match.
    if (exe.empty() || crc != config.qn_patcher_crc32) {
        Problem("patcher " + url + ": CRC-32 " + Hex8(crc) + ", the configuration says " +
                Hex8(config.qn_patcher_crc32));
        return;
    }
    // The attribute is lowercased, so hex digits in either case compare equal.
    if (!sha.empty() && Sha256Hex(exe.data(), exe.size()) != ToLowerAscii(sha)) {
        Problem("patcher " + url + ": SHA-256 differs from qn_patcher_sha256");
        return;
    }
    Note("patcher: " + url + " matches (" + FormatBytes(exe.size()) + ")");
}

void Checker::CheckFile(Http* http, const Entry& entry) {
    // The temporary file is closed through fclose on every return path.
    std::unique_ptr<FILE, int (*)(FILE*)> file(OpenTemporaryFile(), &std::fclose);
    if (!file) {
        Problem(entry.label + ": cannot make a temporary file for the download");
        return;
    }
    std::string error;
    // The .lz goes to the temporary file rather than to memory; no size limit is passed here.
    if (!http->GetToFile(entry.url, file.get(), &error)) {
        Problem(entry.label + ": " + entry.url + ": " + error);
        return;
    }
    // Rewinds so the decoder reads from the first byte written.
    std::rewind(file.get());
    std::string sha256;
    // Decodes and hashes in one pass. Decoding, size, CRC-32 and SHA-256 are then checked in that
    // order, and the first failure ends the check.
    const LzResult result = DecodeDigest(file.get(), &sha256);
    if (!result.ok) {
        Problem(entry.label + ": " + entry.url + " does not decode (" + Narrow(result.message) + ")");
        return;
    }
    if (result.outputSize != entry.size) {
        Problem(entry.label + ": decodes to " + std::to_string(result.outputSize) + " bytes, the list says " +
                std::to_string(entry.size));
        return;
    }
    if (result.crc != entry.crc) {
        Problem(entry.label + ": CRC-32 " + Hex8(result.crc) + ", the list says " + Hex8(entry.crc));
        return;
    }
    // Entries without a list SHA-256 are checked by size and CRC-32 only.
    if (!entry.sha256.empty() && sha256 != ToLowerAscii(entry.sha256))
        Problem(entry.label + ": SHA-256 differs from the list's (same CRC-32 and size: forged or damaged)");
}

uint64_t Checker::CheckDelta(Http* http, const Entry& entry) {
    std::string index_bytes;
    std::string error;
    const std::string index_what = entry.label + ": block index " + entry.index_url;
    // The index is fetched into memory, bounded by kDeltaIndexMaxBytes.
    if (!http->Get(entry.index_url, kDeltaIndexMaxBytes, &index_bytes, &error)) {
        Problem(index_what + ": " + error);
        return 0;
    }
    // Index bytes are not part of the planned work, so they are added to the total and counted as
    // done at once.
    progress_->AddTotal(index_bytes.size());
    progress_->Add(index_bytes.size());
    const std::string index_sha = Sha256Hex(index_bytes.data(), index_bytes.size());
    // The index must hash exactly to the list's delta= value; otherwise the index and the
    // container are not examined.
    if (index_sha != entry.delta) {
        Problem(index_what + ": SHA-256 " + index_sha + ", the list's delta= says " + entry.delta +
                " (the patcher ignores the index and downloads the whole file)");
        return 0;
    }
    DeltaIndex index;
    std::wstring parse_error;
    if (!ParseDeltaIndex(reinterpret_cast<const uint8_t*>(index_bytes.data()), index_bytes.size(), &index,
                         &parse_error)) {
        Problem(index_what + ": the patcher refuses it: " + Narrow(parse_error));
        return 0;
    }
    // The index must describe a file of the listed size before any block is read.
    if (index.file_bytes != entry.size) {
        Problem(index_what + ": describes a file of " + std::to_string(index.file_bytes) + " bytes, the list says " +
                std::to_string(entry.size));
        return 0;
    }
    // Kept as hex for the final whole-file comparison; it is checked against the list only when
    // the list has a SHA-256.
    const std::string file_sha = HexText(index.file_sha256.data(), index.file_sha256.size());
    if (!entry.sha256.empty() && file_sha != ToLowerAscii(entry.sha256)) {
        Problem(index_what + ": its whole-file SHA-256 differs from the list's");
        return 0;
    }

    const std::string container_what = entry.label + ": block container " + entry.container_url;
    // The check holds a reference to `index`, which lives until this function returns.
    ContainerCheck check(index, progress_.get());
    const Consumer consume = [&check](const char* data, size_t size) { return check.Consume(data, size); };
    if (!http->GetStream(entry.container_url, consume, &error)) {
        Problem(container_what + ": " + error);
        // Returns the bytes already reported, so DownloadLoop adds only the rest of the entry's
        // size.
        return check.counted();
    }
    bool whole = true;
    // A short or long container is a problem. checked_blocks() names the blocks that never arrived
    // in full.
    if (check.received() != index.container_bytes) {
        Problem(container_what + ": " + std::to_string(check.received()) + " bytes, the index says " +
                std::to_string(index.container_bytes) +
                MissingBlocks(check.checked_blocks(), index.blocks.size()));
        whole = false;
    }
    if (check.bad_blocks() > 0) {
        Problem(container_what + ": " + std::to_string(check.bad_blocks()) + " of " +
                std::to_string(index.blocks.size()) + " blocks differ from the index; the first: " + check.first_bad());
        whole = false;
    }
    // After missing or damaged blocks, the whole-file sums would differ anyway, so they are not
    // reported.
    if (!whole) return check.counted();
    // Every block matched its record, so a difference here is an index made for other content.
    if (check.crc() != entry.crc)
        Problem(container_what + ": the blocks together have CRC-32 " + Hex8(check.crc()) + ", the list says " +
                Hex8(entry.crc));
    else if (check.FinishSha256Hex() != file_sha)
        Problem(container_what + ": the blocks together have another SHA-256 than the index and the list");
    return check.counted();
}

void Checker::DownloadLoop() {
    Http http;
    for (;;) {
        // Indices past the end make the worker return; each entry is handled by exactly one
        // thread.
        const size_t index = next_++;
        if (index >= entries_.size()) return;
        const Entry& entry = entries_[index];
        // If this thread's connection failed, every entry it takes still adds its full share
        // (twice the size for delta=), so the progress reaches its total.
        if (!http.ok()) {
            Problem(entry.label + ": cannot start an HTTP connection");
            progress_->Add(entry.delta.empty() ? entry.size : 2 * entry.size);
            continue;
        }
        CheckFile(&http, entry);
        // The .lz counts as the entry's size whatever CheckFile found. For a delta entry of 10000
        // bytes where CheckDelta reported 6000 before failing, the next step adds 4000.
        progress_->Add(entry.size);
        // The container's blocks count as the file's size once more (the progress total says so).
        if (!entry.delta.empty()) progress_->Add(entry.size - CheckDelta(&http, entry));
    }
}

int Checker::Run(const std::string& config_url) {
    // This connection serves the configuration, the signatures, the patcher and the lists; each
    // worker opens its own.
    Http http;
    if (!http.ok()) return Failure("cannot start an HTTP connection");
    // The configuration is fetched with a cache-busting query, and its signature is then looked
    // for beside that fetched URL.
    const std::string fetch_url = Narrow(UrlAddQuery(Wide(config_url), Wide(CacheBuster())));
    std::string body;
    std::string error;
    if (!http.Get(fetch_url, kMaxConfigBytes, &body, &error)) {
        Problem("configuration " + config_url + ": " + error);
        std::printf("check-server: %s cannot be fetched; nothing else checked.\n", config_url.c_str());
        // An unreachable configuration ends the run; no source is known, so nothing else can be
        // checked.
        return kExitFailed;
    }
    LocaleTable locale;
    locale.LoadDefaults();
    RemoteConfig config;
    std::wstring parse_error;
    // Parsed by the patcher's own parser with the default locale table; a refusal ends the run.
    if (!ParseRemoteConfigText(std::vector<uint8_t>(body.begin(), body.end()), Wide(config_url), locale, &config,
                               &parse_error)) {
        Problem("configuration " + config_url + ": the patcher refuses it: " + Narrow(parse_error));
        std::printf("check-server: 1 problem; nothing else checked.\n");
        return kExitFailed;
    }
    Note("configuration " + config_url + ": " + std::to_string(config.sources.size()) + " source(s)");
    CheckSignature(&http, fetch_url, "configuration", body);
    XmlDocument document;
    // Parsed again as XML to read raw attributes such as qn_serial and qn_patcher_sha256 as
    // written.
    document.Parse(NormalizeToUtf8(body), nullptr);
    const XmlAttribute* serial_attribute = document.root.FindAttribute("qn_serial");
    int64_t serial = 0;
    // Without the attribute, serial stays 0 and the note says "(not set)".
    if (serial_attribute && !ParseSerial(TrimAscii(serial_attribute->value), &serial))
        Problem("configuration: qn_serial=\"" + serial_attribute->value + "\" is not a whole number");
    else
        Note("configuration: qn_serial " + std::to_string(serial) + (serial_attribute ? "" : " (not set)"));
    {
        // Applies the patcher's configuration rules with the policy's minimum serial and the
        // current time in seconds since the epoch.
        const TrustVerdict verdict = CheckConfigRules(config, policy_, policy_.min_serial,
                                                      static_cast<int64_t>(std::time(nullptr)));
        if (!verdict.ok()) Problem("configuration: the patcher refuses it: " + RefusalText(verdict));
        // Hours left, truncated by integer division: 5400 seconds left shows "1 h". The figure
        // turns negative once expiry has passed.
        if (config.qn_expires_set && config.qn_expires_valid)
            Note("configuration: expires in " +
                 std::to_string((config.qn_expires - static_cast<int64_t>(std::time(nullptr))) / 3600) + " h");
    }
    CheckPatcher(&http, config, document.root);

    uint64_t total = 0;  // of the listed files
    uint64_t work = 0;   // for the progress: the listed files, and those with delta= once more for their blocks
    size_t indexed = 0;  // entries with delta=
    for (size_t s = 0; s < config.sources.size(); ++s) {
      // The source and each of its mirrors: a patcher may take the list and any file from any of them.
      std::vector<std::wstring> bases = {config.sources[s]};
      const auto mirrors = config.mirrors.find(config.sources[s]);
      if (mirrors != config.mirrors.end()) bases.insert(bases.end(), mirrors->second.begin(), mirrors->second.end());
      for (size_t b = 0; b < bases.size(); ++b) {
        const std::wstring& base_url = bases[b];
        // The list is fetched with a fresh cache-busting query, while the reported name leaves the
        // query out.
        const std::string list_url = Narrow(UrlAddQuery(UrlJoin(base_url, Wide(kListName)), Wide(CacheBuster())));
        const std::string what = "file list " + Narrow(UrlJoin(base_url, Wide(kListName)));
        std::string list;
        if (!http.Get(list_url, kMaxListBytes, &list, &error)) {
            Problem(what + ": " + error);
            // One unreachable base skips only its own list; the other bases are still checked.
            continue;
        }
        std::vector<FileEntry> parsed;
        std::wstring list_error;
        const std::vector<uint8_t> list_bytes(list.begin(), list.end());
        std::vector<SkippedListLine> skipped;
        if (!ParseFileList(list_bytes, &parsed, &list_error, &skipped)) {
            Problem(what + ": the patcher refuses it: " + Narrow(list_error));
            continue;
        }
        // The signature is checked only after the list parses, against the list bytes as fetched.
        CheckSignature(&http, list_url, what, list);
        Sha256Digest list_digest{};
        // The list's SHA-256 is computed as hex and parsed back into the digest form that the list
        // rules take.
        ParseSha256Hex(Sha256Hex(list.data(), list.size()), &list_digest);
        // The source URL is passed even for a mirror, so a mirror's list is judged against the
        // same rules as its source's list.
        const TrustVerdict verdict = CheckListRules(list_bytes, list_digest, parsed, config, config.sources[s], policy_);
        if (!verdict.ok()) Problem(what + ": the patcher refuses it: " + RefusalText(verdict));
        for (const SkippedListLine& line : skipped) Problem(what + ": " + SkippedText(line) + " (the patcher skips it)");
        CheckRemovedLines(what, list_bytes, parsed);
        int without_hash = 0;
        int with_delta = 0;
        std::vector<std::string> place;
        // With two sources, the second mirror of source 1 gets " (source 1, mirror 2)"; a single
        // source's own base gets no suffix.
        if (config.sources.size() > 1) place.push_back("source " + std::to_string(s + 1));
        if (b > 0) place.push_back("mirror " + std::to_string(b));
        const std::string suffix =
            place.empty() ? "" : " (" + place[0] + (place.size() > 1 ? ", " + place[1] : "") + ")";
        for (const FileEntry& file : parsed) {
            Entry entry;
            // Each file's .lz lies at its url_path plus kLzSuffix under this base, with "v=<crc
            // hex>" as the query.
            entry.url = Narrow(UrlAddQuery(UrlJoin(base_url, Wide(file.url_path + kLzSuffix)),
                                           Wide("v=" + Hex8(file.crc32))));
            std::string shown = Narrow(file.path);
            // Backslashes in the listed path are shown as slashes in messages.
            std::replace(shown.begin(), shown.end(), '\\', '/');
            entry.label = shown + suffix;
            entry.crc = file.crc32;
            entry.size = file.size;
            if (file.delta_known) {
                // Beside the .lz, with the same query: the patcher fetches them the same way.
                entry.delta = HexText(file.delta.data(), file.delta.size());
                const std::wstring query = Wide("v=" + Hex8(file.crc32));
                entry.index_url = Narrow(UrlAddQuery(UrlJoin(base_url, Wide(file.url_path + kDeltaIndexSuffix)), query));
                entry.container_url =
                    Narrow(UrlAddQuery(UrlJoin(base_url, Wide(file.url_path + kDeltaContainerSuffix)), query));
                ++with_delta;
                // Delta entries add their size to the work a second time, matching the second Add
                // in DownloadLoop for their blocks.
                work += entry.size;
            }
            if (file.sha256_known) entry.sha256 = HexText(file.sha256.data(), file.sha256.size());
            if (entry.sha256.empty()) ++without_hash;
            // Counted once per base, so a file offered at a source and two mirrors adds its size
            // three times.
            total += entry.size;
            work += entry.size;
            entries_.push_back(entry);
        }
        indexed += with_delta;
        Note(what + ": " + std::to_string(parsed.size()) + " files" +
             (with_delta ? ", " + std::to_string(with_delta) + " with a block index" : ""));
        // Reported only without keys; with keys, the list rules decide whether a missing hash is
        // refused.
        if (without_hash && keys_.empty())
            Note(what + ": " + std::to_string(without_hash) + " entries have no SHA-256 (checked by CRC-32 only)");
      }
    }

    // Created only now, so the messages from the listing phase printed straight to stdout; its
    // total is the planned work.
    progress_ = std::make_unique<Progress>("check", work);
    std::vector<std::thread> threads;
    // Starts connections_ workers on DownloadLoop; all are joined before the progress finishes and
    // problems_ is read.
    for (int i = 0; i < connections_; ++i) threads.emplace_back(&Checker::DownloadLoop, this);
    for (std::thread& thread : threads) thread.join();
    progress_->Finish();
    const double seconds = progress_->ElapsedSeconds();
    // Reset, so any later Problem or Note output goes straight to stdout again.
    progress_.reset();

    // Read without the lock, because every worker has been joined.
    if (problems_.empty()) {
        const std::string indexes = indexed ? "; " + std::to_string(indexed) + " with block index and container" : "";
        std::printf("check-server: everything matches: %zu files (%s%s) in %zu source(s), checked in %.1f s.\n",
                    entries_.size(), FormatBytes(total).c_str(), indexes.c_str(), config.sources.size(), seconds);
        return kExitOk;
    }
    std::printf("check-server: %zu problem(s) found in %zu files:\n", problems_.size(), entries_.size());
    for (const std::string& problem : problems_) std::printf("  %s\n", problem.c_str());
    return kExitFailed;
}

}  // namespace

int CheckServerCommand(const Args& args) {
    CommandLine line;
    int exit_code = kExitOk;
    // When ParseCommand returns false, the command ends with the exit code it set.
    if (!ParseCommand(args, "check-server", kHelp,
                      {{"--key", true, true}, {"--connections", true, false}, {"--threshold", true, false},
                       {"--channel", true, false}, {"--require-https", false, false}},
                      &line, &exit_code))
        return exit_code;
    std::string error;
    if (line.positional().size() != 1) return UsageError("check-server", "give the CONFIG_URL");
    const std::string url = line.positional()[0];
    // Only the scheme prefix is checked, and in lowercase only.
    if (url.compare(0, 7, "http://") != 0 && url.compare(0, 8, "https://") != 0)
        return UsageError("check-server", "CONFIG_URL must start with http:// or https://");
    long long connections = 4;
    // Defaults to 4 connections; a given value must lie between 1 and 32.
    if (line.Has("--connections") && !ParseCount(line.Value("--connections"), 1, 32, &connections))
        return UsageError("check-server", "--connections takes a number from 1 to 32");
    std::vector<PublicKey> keys;
    // --key may be repeated, and each value may add keys; the first value that fails to load ends
    // the command.
    for (const std::string& value : line.Values("--key"))
        if (!LoadPublicKeys(value, &keys, &error)) return Failure(error);
    UpdatePolicy policy;
    for (const PublicKey& key : keys) {
        PublicKeyP256 point;
        // Copies the key's 64 bytes of xy into the point type that the policy holds.
        std::copy(key.xy, key.xy + 64, point.xy.begin());
        policy.keys.push_back(point);
    }
    long long threshold = 1;
    if (line.Has("--threshold") && !ParseCount(line.Value("--threshold"), 1, 1000, &threshold))
        return UsageError("check-server", "--threshold takes a whole number of at least 1");
    // The threshold may not exceed the number of keys, though 1 is allowed with no keys. For
    // example, 2 keys and --threshold 3 is refused.
    if (static_cast<size_t>(threshold) > std::max<size_t>(keys.size(), 1))
        return UsageError("check-server", "--threshold is higher than the number of keys given");
    policy.threshold = static_cast<int>(threshold);
    policy.channel = line.Value("--channel", "live");
    policy.require_https = line.Has("--require-https");
    // The library object stays alive for the whole run, including every worker's Http.
    const HttpLibrary library;
    if (!library.ok()) return Failure("cannot start the HTTP library");
    Checker checker(keys, policy, static_cast<int>(connections));
    return checker.Run(url);
}

}  // namespace qn::tool
