#pragma once
// What the release steps report while they work: bytes done, and a line for each file finished. How it is
// shown (a redrawn bar on a terminal, plain lines in a log) is the command line's business.

#include <cstdint>
#include <string>

namespace qn::tool {

class WorkProgress {
public:
    virtual ~WorkProgress() = default;
    // Any thread.
    virtual void Add(uint64_t bytes) = 0;
    // Any thread.
    virtual void Line(const std::string& text) = 0;
};

// "0 B", "512 B", "1.5 KiB", "12.0 MiB", "1.00 GiB".
std::string FormatBytes(uint64_t bytes);

}  // namespace qn::tool
