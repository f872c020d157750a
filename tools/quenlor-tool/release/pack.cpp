// Hashing and compressing the game's files on every core, and placing their .lz files.
#include <fcntl.h>
#include <lzo/lzo1x.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/crc32.h"
#include "base/text.h"
#include "release/progress.h"
#include "files.h"
#include "lz/lz.h"
#include "release/release.h"
#include "tree.h"

namespace qn::tool {
namespace {

// Size of the buffer StreamCrc reads through, 1 MiB.
constexpr size_t kReadBlockBytes = 1 << 20;
// Progress from inside one compression is passed on in steps of this size, not at every callback.
constexpr uint64_t kProgressStepBytes = 1 << 20;

// Keeps the memory of files being compressed (input and output held at once) under a limit; one file
// larger than the limit still runs, alone.
class MemoryBudget {
public:
    // The Packer builds its budget with the limit from DefaultMemoryLimit.
    explicit MemoryBudget(uint64_t limit) : limit_(limit) {}
    void Acquire(uint64_t bytes) {
        std::unique_lock<std::mutex> hold(lock_);
        // The used_ == 0 clause lets one request larger than the limit through once nothing else
        // holds memory; otherwise a caller waits until its bytes fit.
        freed_.wait(hold, [&] { return used_ == 0 || used_ + bytes <= limit_; });
        used_ += bytes;
    }
    void Release(uint64_t bytes) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            used_ -= bytes;
        }
        // notify_all, because waiters ask for different amounts and any of them may now fit.
        freed_.notify_all();
    }

private:
    const uint64_t limit_;
    std::mutex lock_;  // guards used_
    std::condition_variable freed_;
    uint64_t used_ = 0;
};

uint64_t DefaultMemoryLimit() {
    uint64_t physical = PhysicalMemoryBytes();
    if (physical == 0) physical = 4ull << 30;
    // A quarter of physical memory, clamped to 512 MiB–8 GiB: 16 GiB gives 4 GiB, 64 GiB gives 8
    // GiB, 1 GiB gives 512 MiB, and an unknown size counts as 4 GiB, giving 1 GiB.
    return std::max<uint64_t>(512ull << 20, std::min<uint64_t>(physical / 4, 8ull << 30));
}

struct LzoProgress {
    lzo_callback_t callback;  // first, so LZO's pointer to it is a pointer to this
    WorkProgress* progress;
    // Input bytes already handed to progress; Compress adds the rest once LZO returns.
    uint64_t reported;
};

void OnLzoProgress(lzo_callback_p self, lzo_uint in_position, lzo_uint, int) {
    auto* state = reinterpret_cast<LzoProgress*>(self);
    // Reports only after a full step since the last report: with reported at 0 and the position at
    // 1.5 MiB, 1.5 MiB is added and reported becomes 1.5 MiB.
    if (in_position >= state->reported + kProgressStepBytes) {
        state->progress->Add(in_position - state->reported);
        state->reported = in_position;
    }
}

// One worker's reusable buffers.
struct Worker {
    // Kept per thread, so each file does not allocate its own read and LZO buffers.
    std::vector<uint8_t> read_buffer = std::vector<uint8_t>(kReadBlockBytes);
    std::vector<uint8_t> lzo_memory;
};

class Packer {
public:
    // files_, state_ and options_ are held by reference, so all three must outlive the Packer;
    // each worker writes only the GameFile it claimed.
    Packer(std::vector<GameFile>* files, const PublishState& state, const PackOptions& options, WorkProgress* progress)
        : files_(*files), state_(state), options_(options), progress_(progress), budget_(DefaultMemoryLimit()) {}

    bool Run(std::string* error);

private:
    void WorkLoop();
    bool Process(GameFile* file, Worker* worker, std::string* error);
    bool ProcessLz(GameFile* file, const StateEntry* previous, Worker* worker, std::string* error);
    // The block index and container of a large listed file: linked from the previous version when the
    // file is unchanged and they are there, else made.
    bool ProcessDelta(GameFile* file, const StateEntry* previous, std::string* error);
    bool StreamCrc(const GameFile& file, Worker* worker, uint32_t* crc, std::string* error);
    bool ReadWhole(const GameFile& file, std::vector<uint8_t>* bytes, std::string* error);
    // Adds the input's bytes to `progress` (when not null) as it goes.
    bool Compress(const std::vector<uint8_t>& input, Worker* worker, WorkProgress* progress, std::vector<uint8_t>* output,
                  std::string* error);
    bool Place(const GameFile& file, const std::vector<uint8_t>* lz, const std::string& reuse_from, std::string* error);
    const StateEntry* Previous(const GameFile& file) const;
    std::string PreviousLz(const GameFile& file) const;
    void Fail(const std::string& message);

    std::vector<GameFile>& files_;
    const PublishState& state_;
    const PackOptions& options_;
    WorkProgress* progress_;
    MemoryBudget budget_;
    // Indices into files_ in the order workers take them, filled once by Run before any thread
    // starts.
    std::vector<size_t> order_;
    // Each worker claims the next position with one atomic increment, so no file is taken twice.
    std::atomic<size_t> next_{0};
    // Set by Fail; workers check it before claiming more, so the run winds down after the first
    // error.
    std::atomic<bool> failed_{false};
    std::mutex error_lock_;  // guards error_
    std::string error_;
};

const StateEntry* Packer::Previous(const GameFile& file) const {
    if (!state_.present) return nullptr;
    // An unlisted file has history only when it is the patcher recorded in the state, at the same
    // path.
    if (!file.listed) return state_.has_patcher && state_.patcher_path == file.path ? &state_.patcher : nullptr;
    auto it = state_.files.find(file.path);
    return it == state_.files.end() ? nullptr : &it->second;
}

std::string Packer::PreviousLz(const GameFile& file) const {
    return JoinPath(options_.previous_dir, file.path + kLzSuffix);
}

void Packer::Fail(const std::string& message) {
    std::lock_guard<std::mutex> hold(error_lock_);
    // Only the first failure's message is kept; later ones just set failed_.
    if (error_.empty()) error_ = message;
    failed_ = true;
}

bool Packer::Run(std::string* error) {
    // Every folder the files go into, made once before the work starts: asking for each file's folder again
    // cost a republish of 20,000 unchanged files as many system calls as linking them.
    std::set<std::string> folders;
    for (const GameFile& file : files_) folders.insert(ParentOf(JoinPath(options_.target_dir, file.path)));
    for (const std::string& folder : folders) {
        if (!MakeDirectories(folder, error)) {
            *error = "cannot make the folder " + folder + ": " + *error;
            return false;
        }
    }
    order_.resize(files_.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // Files that look changed first, so their compression overlaps with hashing the rest; within each
    // group the largest first, so the last files to finish are small ones and every core stays busy.
    std::vector<bool> looks_unchanged(files_.size());
    for (size_t i = 0; i < files_.size(); ++i) {
        const StateEntry* previous = Previous(files_[i]);
        // A cheap guess from size and modification time only; ProcessLz makes the real decision.
        looks_unchanged[i] = previous && previous->size == files_[i].size && previous->mtime_ns == files_[i].mtime_ns;
    }
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
        // Example order: a changed 10 MB file, then a changed 2 MB file, then the unchanged files
        // from largest down.
        if (looks_unchanged[a] != looks_unchanged[b]) return !looks_unchanged[a];
        return files_[a].size > files_[b].size;
    });
    // Between 1 and the number of files: 16 jobs with 3 files start 3 threads, and an empty list
    // still starts one, which finds no work.
    const int jobs = std::max(1, std::min<int>(options_.jobs, static_cast<int>(std::max<size_t>(1, files_.size()))));
    std::vector<std::thread> threads;
    for (int i = 0; i < jobs; ++i) threads.emplace_back(&Packer::WorkLoop, this);
    for (std::thread& thread : threads) thread.join();
    // Read only after every thread has joined, so error_ needs no lock here.
    if (failed_) {
        *error = error_;
        return false;
    }
    return true;
}

void Packer::WorkLoop() {
    Worker worker;
    for (;;) {
        if (failed_) return;
        const size_t index = next_++;
        // Past the end, this worker stops; others may still be finishing their last files.
        if (index >= order_.size()) return;
        std::string error;
        if (!Process(&files_[order_[index]], &worker, &error)) {
            Fail(error);
            return;
        }
        Checkpoint();
    }
}

bool Packer::Process(GameFile* file, Worker* worker, std::string* error) {
    const StateEntry* previous = Previous(*file);
    // ProcessDelta runs second because it relies on what ProcessLz set: the outcome, the level,
    // and the CRC and SHA-256 that WriteDeltaFiles checks the file against.
    return ProcessLz(file, previous, worker, error) && ProcessDelta(file, previous, error);
}

bool Packer::ProcessDelta(GameFile* file, const StateEntry* previous, std::string* error) {
    // A block index and container are made only when delta is enabled, and only for listed files
    // of at least delta_min_bytes.
    if (!file->listed || !options_.delta || file->size < options_.delta_min_bytes) return true;
    const std::string target = JoinPath(options_.target_dir, file->path);
    const char* const suffixes[] = {kDeltaIndexSuffix, kDeltaContainerSuffix};
    auto written_name = [&](const char* suffix) {
        // In the flat layout players may be reading the live files, so both are written under a
        // .qntmp name and move_in renames them into place.
        return options_.flat ? target + suffix + ".qntmp" : target + suffix;
    };
    auto move_in = [&]() {
        if (!options_.flat) return true;
        for (const char* suffix : suffixes) {
            if (!RenameOver(written_name(suffix), target + suffix)) {
                *error = "cannot rename " + written_name(suffix) + ": " + ErrnoText(errno);
                return false;
            }
        }
        return true;
    };
    // Reuse needs three things: ProcessLz judged the file unchanged, an index hash was recorded,
    // and both old files are present at their recorded sizes. Otherwise the files are rebuilt.
    if (file->outcome == GameFile::Outcome::Unchanged && previous && !previous->delta_sha256.empty()) {
        const std::string old = JoinPath(options_.previous_dir, file->path);
        struct stat index_info, container_info;
        if (stat((old + kDeltaIndexSuffix).c_str(), &index_info) == 0 &&
            stat((old + kDeltaContainerSuffix).c_str(), &container_info) == 0 &&
            static_cast<uint64_t>(index_info.st_size) == previous->delta_index_size &&
            static_cast<uint64_t>(container_info.st_size) == previous->delta_container_size) {
            file->delta_sha256 = previous->delta_sha256;
            file->delta_index_size = previous->delta_index_size;
            file->delta_container_size = previous->delta_container_size;
            // The same path means previous_dir is target_dir, so the files already serve this
            // version.
            if (old == target) return true;  // flat layout, already in place
            for (const char* suffix : suffixes) {
                bool copied = false;
                // Clears whatever sits at the name before linking or copying into it.
                unlink(written_name(suffix).c_str());
                if (!LinkOrCopy(old + suffix, written_name(suffix), &copied, error)) {
                    *error = "cannot link or copy " + old + suffix + " to " + written_name(suffix) + ": " + *error;
                    return false;
                }
            }
            return move_in();
        }
    }
    // WriteDeltaFiles opens the container with O_EXCL, so any leftover must be removed first.
    for (const char* suffix : suffixes) unlink(written_name(suffix).c_str());
    DeltaFiles made;
    // Blocks are compressed at the level ProcessLz recorded for this file.
    if (!WriteDeltaFiles(*file, static_cast<LzLevel>(file->level), written_name(kDeltaIndexSuffix),
                         written_name(kDeltaContainerSuffix), &made, error))
        return false;
    if (!move_in()) return false;
    file->delta_sha256 = made.index_sha256;
    file->delta_index_size = made.index_size;
    file->delta_container_size = made.container_size;
    progress_->Line("  blocks  " + file->path + "  index " + FormatBytes(made.index_size) + ", container " +
                    FormatBytes(made.container_size));
    return true;
}

bool Packer::ProcessLz(GameFile* file, const StateEntry* previous, Worker* worker, std::string* error) {
    const int level = static_cast<int>(options_.level);
    std::string reuse_from;
    // The old .lz is reusable only if it was recorded at a level no lower than the one asked for
    // now and it still has its recorded size on disk.
    if (previous && previous->level >= level) {
        struct stat info;
        const std::string old_lz = PreviousLz(*file);
        if (stat(old_lz.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) == previous->lz_size)
            reuse_from = old_lz;
    }
    // The default until the file is shown unchanged: Changed when it has history, Added when it
    // has none.
    file->outcome = previous ? GameFile::Outcome::Changed : GameFile::Outcome::Added;

    // Same size and modification time (to the nanosecond) as last time: the file is what was published, as
    // make and rsync trust; reading every unchanged file again would cost a republish seconds per gigabyte.
    // With --rehash one streaming CRC pass decides, with no memory held.
    bool progress_counted = false;
    // This shortcut needs both an old .lz to reuse and a matching size and modification time.
    if (!reuse_from.empty() && file->size == previous->size && file->mtime_ns == previous->mtime_ns) {
        uint32_t crc = previous->crc;
        // Without --rehash, crc keeps the recorded value, so the comparison below always passes
        // and the file counts as unchanged.
        if (options_.rehash && !StreamCrc(*file, worker, &crc, error)) return false;
        progress_->Add(file->size);
        progress_counted = true;
        if (crc == previous->crc) {
            file->crc = crc;
            file->sha256 = previous->sha256;
            file->level = previous->level;
            file->lz_size = previous->lz_size;
            file->outcome = GameFile::Outcome::Unchanged;
            return Place(*file, nullptr, reuse_from, error);
        }
    }

    // Example: a 64 MiB file asks for 128 MiB + 4 MiB + 4096 bytes of the budget.
    const uint64_t need = file->size * 2 + file->size / 16 + 4096;  // the input and the output at once
    budget_.Acquire(need);
    struct Release {
        MemoryBudget& budget;
        uint64_t bytes;
        // Gives the budget back on every path out of ProcessLz, errors included.
        ~Release() { budget.Release(bytes); }
    } release{budget_, need};

    std::vector<uint8_t> input;
    if (!ReadWhole(*file, &input, error)) return false;
    uint32_t state = 0xFFFFFFFFu;
    Crc32Update(&state, input.data(), input.size());
    file->crc = ~state;
    file->sha256 = Sha256Hex(input.data(), input.size());
    // The full hashes of the bytes match the recorded ones, so the old .lz still holds this
    // content.
    if (!reuse_from.empty() && file->crc == previous->crc && file->size == previous->size &&
        file->sha256 == previous->sha256) {
        // Touched but not changed.
        if (!progress_counted) progress_->Add(file->size);
        file->level = previous->level;
        file->lz_size = previous->lz_size;
        file->outcome = GameFile::Outcome::Unchanged;
        return Place(*file, nullptr, reuse_from, error);
    }
    std::vector<uint8_t> lz;
    // A null progress here keeps the bytes from being counted twice when the fast path above
    // already added them.
    if (!Compress(input, worker, progress_counted ? nullptr : progress_, &lz, error)) {
        *error = file->full + ": " + *error;
        return false;
    }
    // Records the level this .lz was made at, which the reuse check above compares on later
    // publishes.
    file->level = level;
    file->lz_size = lz.size();
    // Decoded again with the patcher's own decoder: what is published must come back bit for bit.
    MemReader reader(lz.data(), lz.size());
    const LzResult check = LzDecode(reader, nullptr, nullptr, nullptr);
    // Size and CRC come from the decoder, so a mismatch in either one stops the publish.
    if (!check.ok || check.outputSize != file->size || check.crc != file->crc) {
        *error = file->full + ": the compressed data does not decode to the file (" + WideToUtf8(check.message) +
                 "); this is a fault of the compressor, please report it";
        return false;
    }
    const std::string kind = file->outcome == GameFile::Outcome::Added ? "added  " : "changed";
    progress_->Line("  " + kind + " " + (file->listed ? file->path : file->path + " (patcher)") + "  " +
                    FormatBytes(file->size) + " -> " + FormatBytes(lz.size()));
    // Passing the new bytes and an empty reuse_from makes Place write them rather than link.
    return Place(*file, &lz, "", error);
}

bool Packer::StreamCrc(const GameFile& file, Worker* worker, uint32_t* crc, std::string* error) {
    Fd fd(open(file.full.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat before;
    if (fd.get() < 0 || fstat(fd.get(), &before) != 0) {
        *error = "cannot read " + file.full + ": " + ErrnoText(errno);
        return false;
    }
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    uint32_t state = 0xFFFFFFFFu;
    uint64_t total = 0;
    for (;;) {
        const ssize_t got = read(fd.get(), worker->read_buffer.data(), worker->read_buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            *error = "cannot read " + file.full + ": " + ErrnoText(errno);
            return false;
        }
        if (got == 0) break;
        Crc32Update(&state, worker->read_buffer.data(), static_cast<size_t>(got));
        total += static_cast<uint64_t>(got);
    }
    struct stat after;
    // After the pass, the bytes read, the size and the modification time must all still match, or
    // the file was modified while it was being read.
    if (fstat(fd.get(), &after) != 0 || total != file.size || static_cast<uint64_t>(after.st_size) != file.size ||
        ModifiedNs(after) != file.mtime_ns) {
        *error = file.full + " changed while it was published; publish again when nothing writes to the game folder";
        return false;
    }
    *crc = ~state;
    return true;
}

bool Packer::ReadWhole(const GameFile& file, std::vector<uint8_t>* bytes, std::string* error) {
    Fd fd(open(file.full.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        *error = "cannot read " + file.full + ": " + ErrnoText(errno);
        return false;
    }
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // Exactly file.size bytes are requested; the checks below decide whether that was the whole
    // file.
    bytes->resize(file.size);
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got = read(fd.get(), bytes->data() + done, bytes->size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    uint8_t extra;
    struct stat after;
    // One more read must hit end of file, so a file that grew fails, as does a short read or a new
    // modification time.
    if (done != file.size || read(fd.get(), &extra, 1) != 0 || fstat(fd.get(), &after) != 0 ||
        ModifiedNs(after) != file.mtime_ns) {
        *error = file.full + " changed while it was published; publish again when nothing writes to the game folder";
        return false;
    }
    return true;
}

bool Packer::Compress(const std::vector<uint8_t>& input, Worker* worker, WorkProgress* progress_sink,
                      std::vector<uint8_t>* output, std::string* error) {
    const size_t length = input.size();
    // LZO's documented worst case for incompressible input, plus the 4-byte size header.
    output->resize(4 + length + length / 16 + 64 + 3);
    uint8_t* out = output->data();
    // A 32-bit little-endian length header, as in the .lz format.
    out[0] = static_cast<uint8_t>(length);
    out[1] = static_cast<uint8_t>(length >> 8);
    out[2] = static_cast<uint8_t>(length >> 16);
    out[3] = static_cast<uint8_t>(length >> 24);
    lzo_uint out_length = 0;
    int result;
    // An empty input still gets the three bytes of the end-of-stream instruction from both compressors.
    static const uint8_t kEmpty[1] = {0};
    // Points at a real byte when the input is empty, so the compressor gets a valid pointer while
    // length stays 0.
    const uint8_t* in = length ? input.data() : kEmpty;
    LzoProgress progress{};
    // Installs no callback at all when there is no progress sink.
    progress.callback.nprogress = progress_sink ? OnLzoProgress : nullptr;
    progress.progress = progress_sink;
    // The fast level takes no progress callback, so with a sink all its bytes are added at once
    // after it returns.
    if (options_.level == LzLevel::Fast) {
        worker->lzo_memory.resize(LZO1X_1_MEM_COMPRESS);
        result = lzo1x_1_compress(in, length, out + 4, &out_length, worker->lzo_memory.data());
    } else {
        worker->lzo_memory.resize(LZO1X_999_MEM_COMPRESS);
        // Level 8 with no dictionary is exactly lzo1x_999_compress; this form adds the progress callback.
        result = lzo1x_999_compress_level(in, length, out + 4, &out_length, worker->lzo_memory.data(), nullptr, 0,
                                          &progress.callback, 8);
    }
    if (result != LZO_E_OK) {
        *error = "LZO compression failed (" + std::to_string(result) + ")";
        return false;
    }
    // Adds what the callback did not: with 2.5 MiB of input and 2 MiB already reported, 0.5 MiB.
    if (progress_sink) progress_sink->Add(length - std::min<uint64_t>(length, progress.reported));
    output->resize(4 + out_length);
    return true;
}

bool Packer::Place(const GameFile& file, const std::vector<uint8_t>* lz, const std::string& reuse_from,
                   std::string* error) {
    const std::string target = JoinPath(options_.target_dir, file.path + kLzSuffix);
    // Nothing to write when reusing the .lz that already sits at the target, as in the flat layout
    // where previous_dir is target_dir.
    if (!lz && reuse_from == target) return true;  // flat layout, already in place
    // In a version folder nobody reads yet a file is written in place; in the flat layout players may be
    // reading the old one, so the new one comes in by a rename.
    const std::string written = options_.flat ? target + ".qntmp" : target;
    // Removes a temporary left by an earlier run before writing a new one.
    if (options_.flat) unlink(written.c_str());
    if (lz) {
        if (!WriteFresh(written, lz->data(), lz->size(), error)) {
            *error = "cannot write " + written + ": " + *error;
            return false;
        }
    } else {
        bool copied = false;
        if (!LinkOrCopy(reuse_from, written, &copied, error)) {
            *error = "cannot link or copy " + reuse_from + " to " + written + ": " + *error;
            return false;
        }
    }
    if (options_.flat && !RenameOver(written, target)) {
        *error = "cannot rename " + written + ": " + ErrnoText(errno);
        // Removes the temporary so a failed rename leaves no stray file behind.
        unlink(written.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool PackFiles(std::vector<GameFile>* files, const PublishState& state, const PackOptions& options,
               WorkProgress* progress, std::string* error) {
    // A function-local static, so lzo_init runs once per process and later calls reuse its result.
    static const bool lzo_ready = lzo_init() == LZO_E_OK;
    if (!lzo_ready) {
        *error = "the LZO library failed to initialise";
        return false;
    }
    Packer packer(files, state, options, progress);
    return packer.Run(error);
}

}  // namespace qn::tool
