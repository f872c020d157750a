#pragma once
// Opens the log into a temporary file for one test and returns the messages written, without time stamps.

#include <string>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace qn::test {

class LogCapture {
public:
    LogCapture() : path_(dir_.File(L"Quenlor.log")) { LogOpen(path_); }
    ~LogCapture() { LogClose(); }

    // Every message so far, as UTF-8, in order.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const std::string& line : SplitLines(ReadTestFile(path_)))
            if (line.size() >= 14) out.push_back(line.substr(14));
        return out;
    }
    // Every message with its time of day in milliseconds.
    std::vector<std::pair<long, std::string>> Timed() const {
        std::vector<std::pair<long, std::string>> out;
        for (const std::string& line : SplitLines(ReadTestFile(path_))) {
            // A message with a line feed in it continues on a line without a time.
            if (line.size() < 14 || line[2] != ':' || line[5] != ':' || line[8] != '.') continue;
            const long ms = ((std::stol(line.substr(0, 2)) * 60 + std::stol(line.substr(3, 2))) * 60 +
                             std::stol(line.substr(6, 2))) * 1000 + std::stol(line.substr(9, 3));
            out.emplace_back(ms, line.substr(14));
        }
        return out;
    }
    bool Contains(const std::string& message) const {
        for (const std::string& m : Messages())
            if (m == message) return true;
        return false;
    }

private:
    TempDir dir_;
    std::wstring path_;
};

// Whether one of `messages` starts with `prefix`, and how many do.
inline int CountStartingWith(const std::vector<std::string>& messages, const std::string& prefix) {
    int count = 0;
    for (const std::string& m : messages) count += m.rfind(prefix, 0) == 0;
    return count;
}
inline bool StartsWithAny(const std::vector<std::string>& messages, const std::string& prefix) {
    return CountStartingWith(messages, prefix) > 0;
}

}  // namespace qn::test
