/*
 * Gives each test its own temporary folder, named from the process id and a process-wide counter,
 * and deletes the folder and its contents on destruction. Paths are kept as wide strings and
 * turned into filesystem paths by ToFs, which the file read and write helpers also use.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qn::test {
namespace {

std::filesystem::path ToFs(const std::wstring& path) {
#ifdef _WIN32
    return std::filesystem::path(path);
#else
    // Off Windows the wide path becomes UTF-8 with backslashes turned into slashes, so joins made
    // in Windows style still resolve.
    std::string narrow = WideToUtf8(path);
    for (char& c : narrow)
        if (c == '\\') c = '/';
    return std::filesystem::path(narrow);
#endif
}

// Shared by all TempDir objects; it is atomic so threads creating folders at the same time get
// distinct numbers.
std::atomic<unsigned> counter{0};

}  // namespace

TempDir::TempDir() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
#ifdef _WIN32
    unsigned pid = GetCurrentProcessId();
#else
    unsigned pid = static_cast<unsigned>(getpid());
#endif
    for (;;) {
        std::filesystem::path candidate =
            base / ("qn_test_" + std::to_string(pid) + "_" + std::to_string(counter.fetch_add(1)));
        std::error_code error;
        // create_directory returns false when the name already exists or creation fails, and the
        // loop then tries the next counter value.
        if (std::filesystem::create_directory(candidate, error)) {
#ifdef _WIN32
            path_ = candidate.wstring();
#else
            path_ = Utf8ToWide(candidate.string());
#endif
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code error;
    // Read-only files (some tests make them) would stop remove_all on Windows.
    for (auto it = std::filesystem::recursive_directory_iterator(ToFs(path_), error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Errors are ignored; a failed step ends the walk, and remove_all still runs.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, error);
    }
    std::filesystem::remove_all(ToFs(path_), error);
}

std::wstring TempDir::File(const std::wstring& name) const { return JoinPath(path_, name); }

bool WriteTestFile(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(ToFs(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // False when the file could not be opened or fully written.
    return static_cast<bool>(out);
}

std::string ReadTestFile(const std::wstring& path) {
    std::ifstream in(ToFs(path), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace qn::test
