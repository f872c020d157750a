/*
 * Implements FindOnPath and RunProgram for POSIX with posix_spawnp and one pipe shared by the
 * child's stdout and stderr. The parent polls the pipe every 50 milliseconds and drains what is
 * there. It stops as soon as waitpid reports the child itself has ended, not when the pipe closes.
 * With a positive timeout, the child is killed with SIGKILL.
 */
#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern char** environ;

namespace qn::tool {
namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindOnPath(const std::string& name) {
    // A name containing a slash is not searched for; it is returned only if it is an executable
    // regular file.
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        if (IsExecutableFile(candidate)) return candidate;
    }
    return std::string();
}

ProgramResult RunProgram(const std::vector<std::string>& arguments, const RunOptions& options) {
    ProgramResult result;
    std::vector<std::string> command = arguments;
    std::vector<char*> argv;
    for (std::string& part : command) argv.push_back(&part[0]);
    argv.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.output = std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    std::fflush(stdout);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        result.output = std::strerror(spawned);
        return result;
    }
    result.started = true;
    // The read end is non-blocking, so drain returns when the pipe is empty instead of waiting for
    // writers that may outlive the child.
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    const auto drain = [&] {
        char buffer[4096];
        ssize_t got;
        while ((got = read(pipe_fds[0], buffer, sizeof(buffer))) > 0) {
            result.output.append(buffer, static_cast<size_t>(got));
            if (options.echo) std::fwrite(buffer, 1, static_cast<size_t>(got), stdout);
        }
        if (options.echo) std::fflush(stdout);
    };
    int status = 0;
    // The deadline has one-second resolution. With a 10-second timeout begun at 100.9, the
    // deadline is 110 and the kill comes once time() reads 111, about 10.1 seconds later; begun at
    // 100.0, the kill comes after 11 seconds.
    const time_t deadline = std::time(nullptr) + options.timeout_seconds;
    for (;;) {
        pollfd readable = {pipe_fds[0], POLLIN, 0};
        poll(&readable, 1, 50);
        drain();
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        // Any waitpid error other than EINTR also ends the loop.
        if (done < 0 && errno != EINTR) break;
        if (options.timeout_seconds > 0 && std::time(nullptr) > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            result.timed_out = true;
            break;
        }
    }
    // A last drain picks up output written just before the child ended.
    drain();
    close(pipe_fds[0]);
    // The code is -1 after a timeout or when a signal ended the child.
    result.exit_code = !result.timed_out && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace qn::tool
