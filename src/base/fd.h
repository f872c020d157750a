#pragma once
// The one owner of a C runtime file descriptor: the native build's file calls, and the operators' tool on
// both systems (on Windows its shared code opens files through the C runtime). Closed on every path.

#include <unistd.h>

namespace qn {

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result (a delayed write error can show up only here).
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int fd_;
};

}  // namespace qn
