#pragma once
// The Windows tool compiles the shared sources on MinGW's POSIX layer: open, read, stat, opendir and friends
// of the C runtime. The program's manifest makes the process code page UTF-8 (Windows 10 1903 and later),
// so those narrow calls and the command line take the same UTF-8 names as on Linux. This header, given to
// every source of the Windows tool on the command line, adds the few names that layer lacks. The file
// system's own questions (identities, times, links, flushing) go through files.h instead.

// gmtime_r and the other _r time calls.
#ifndef _POSIX_THREAD_SAFE_FUNCTIONS
#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L
#endif

#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

// Binary mode everywhere (no line-feed translation), handles not inherited by the programs the tool starts.
#ifndef O_CLOEXEC
#define O_CLOEXEC (_O_BINARY | _O_NOINHERIT)
#endif

#define S_ISLNK(mode) 0

#ifdef __cplusplus
inline int mkdir(const char* path, unsigned /*mode*/) { return _mkdir(path); }
inline int fsync(int fd) { return _commit(fd); }
// Windows has no POSIX permission bits; a key file's protection is its folder's access list.
inline int fchmod(int /*fd*/, unsigned /*mode*/) { return 0; }
// A hint only; Windows reads ahead on sequential reads by itself.
#define POSIX_FADV_SEQUENTIAL 2
inline int posix_fadvise(int, long long, long long, int) { return 0; }
template <typename Stat>
inline int lstat(const char* path, Stat* info) { return stat(path, info); }
#endif
