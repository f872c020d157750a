#pragma once
// A fresh folder for one test, removed with everything in it when the test ends.

#include <string>

namespace qn::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, without a trailing separator.
    const std::wstring& path() const { return path_; }
    // `name` joined to the folder.
    std::wstring File(const std::wstring& name) const;

private:
    std::wstring path_;
};

// Writes `bytes` to `path`, replacing it. True on success.
bool WriteTestFile(const std::wstring& path, const std::string& bytes);
// The whole file, or an empty string when it cannot be read.
std::string ReadTestFile(const std::wstring& path);

}  // namespace qn::test
