// Whole-file I/O for the native build (benchmarks and tests of the portable core).
#include "base/crc32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/fd.h"
#include "base/text.h"

namespace qn {
namespace {

// Converts the wide path to UTF-8 and turns every backslash into a slash, so paths written with
// Windows separators still open here.
std::string NativePath(const std::wstring& path) {
    std::string out = WideToUtf8(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

}  // namespace

bool FileCrc32(const std::wstring& path, uint32_t* crc, uint64_t* size) {
    Fd file(open(NativePath(path).c_str(), O_RDONLY));
    if (file.get() < 0) return false;
    // The reported size comes from fstat, or is 0 if fstat fails, and not from the bytes hashed,
    // so a file that changes during the hash can report a different size.
    struct stat info;
    *size = fstat(file.get(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    std::vector<uint8_t> buffer(1 << 20);
    // The state starts at all ones and is inverted after the last block; a read error still stores
    // that partial value in *crc but returns false.
    uint32_t state = 0xFFFFFFFFu;
    bool ok = true;
    for (;;) {
        ssize_t got = read(file.get(), buffer.data(), buffer.size());
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) break;
        Crc32Update(&state, buffer.data(), static_cast<size_t>(got));
    }
    *crc = ~state;
    return ok;
}

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* bytes, uint64_t max_bytes) {
    bytes->clear();
    Fd file(open(NativePath(path).c_str(), O_RDONLY));
    if (file.get() < 0) return false;
    struct stat info;
    // Only a regular file no larger than max_bytes is read, and the buffer is sized once from
    // st_size.
    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<uint64_t>(info.st_size) > max_bytes)
        return false;
    bytes->resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t got = read(file.get(), bytes->data() + done, bytes->size() - done);
        // An early end of file (read returning 0) counts as failure like an error, and leaves
        // bytes empty.
        if (got <= 0) {
            bytes->clear();
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteFileAtomic(const std::wstring& path, const void* data, size_t length) {
    const std::string target = NativePath(path);
    const std::string temp = target + ".qntmp";
    // Data goes to a sibling temp file first, and rename replaces the target only after fsync and
    // a successful close, so the target is either the old file or the whole new one.
    Fd file(open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (file.get() < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t wrote = write(file.get(), p + done, length - done);
        if (wrote <= 0) {
            file.Close();
            unlink(temp.c_str());
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    if (fsync(file.get()) != 0 || !file.Close() || std::rename(temp.c_str(), target.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace qn
