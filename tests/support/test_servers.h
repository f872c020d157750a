#pragma once
// Real HTTP servers on 127.0.0.1 for the Windows tests (which run under Wine): nginx for static files and
// byte ranges, and a fault server that misbehaves on demand. Both serve one folder that the test fills.
//
//   qn::test::TestServers& servers = qn::test::SharedTestServers();
//   ASSERT_TRUE(servers.ok()) << servers.error_utf8();
//   servers.PutFile(L"data\\a.bin", bytes);                       // www\data\a.bin
//   servers.nginx_url() + L"/data/a.bin"                          // real static file, real ranges
//   servers.fault_url() + L"/o/fail=2;key=k1/data/a.bin"          // 500 twice, then the file
//   servers.fault_url() + L"/x?size=1000&cut=600&id=t1"           // 1000 announced, 600 sent
//   servers.RequestHeads("t1")                                    // the request heads received
//   servers.RequestHeads("_all")                                  // every head, oldest first
//
// The fault server's options (status, fail, range=ignore, crange, length, cut, reset, chunk/pause_ms,
// hold_ms, stall, redirect, header, id, size, ...) are listed at the top of tests/support/servers/test_servers.py.
// "/o/OPTIONS/" in the path carries options into URLs that the code under test builds itself (add a query
// of its own), the query adds more.
//
// How it runs: the constructor starts /usr/bin/python3 test_servers.py (a Linux program; Wine starts it
// with CreateProcessW but its process handle cannot be waited on), which starts nginx with a
// configuration, pid file and logs of its own in this object's temporary folder, then writes a ready file
// with the ports. The helper then holds a loopback connection to the launcher: closing it (destructor)
// stops both servers, and the launcher closes its end only when they are down, so the destructor returns
// with nothing left running. When the test program dies instead, crash included, the system closes that
// connection and the launcher stops the same way; nginx has a parent-death signal in case the launcher
// itself is killed. As a last resort the destructor kills both by pid, and `scripts/test` sweeps the Wine
// prefix for pid files of servers left behind.

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace qn::test {

// Byte `offset` of the fault server's generated bodies (`size=N`): any slice shows where it came from.
uint8_t PatternByte(uint64_t offset);
std::string PatternBytes(uint64_t first, uint64_t count);

class TestServers {
public:
    // Starts both servers and waits until they answer; on failure ok() is false and error() says why. With
    // `https` nginx also serves over TLS (https_url) with a certificate from a test root of its own, and
    // (untrusted_https_url) with one from a root nobody trusts.
    explicit TestServers(bool https = false);
    // Stops both servers, waits until they are down and removes the folder.
    ~TestServers();
    TestServers(const TestServers&) = delete;
    TestServers& operator=(const TestServers&) = delete;

    bool ok() const { return ok_; }
    const std::wstring& error() const { return error_; }
    std::string error_utf8() const;

    // "http://127.0.0.1:PORT", without a trailing slash.
    const std::wstring& nginx_url() const { return nginx_url_; }
    const std::wstring& fault_url() const { return fault_url_; }
    // "https://localhost:PORT" (empty without `https`): www_dir() over TLS, and /to-fault/PATH answers 302
    // to fault_url() + "/PATH". Its certificate is trusted only once test_root_der() is in the prefix's store.
    const std::wstring& https_url() const { return https_url_; }
    // "https://localhost:PORT" (empty without `https`): www_dir() over TLS with a certificate of another
    // test root, which no test trusts.
    const std::wstring& untrusted_https_url() const { return untrusted_https_url_; }
    // The test root's certificate (DER) as a Windows path; empty without `https`.
    std::wstring test_root_der() const;
    // The folder both servers serve (a Windows path; write files into it at any time).
    const std::wstring& www_dir() const { return www_dir_; }

    // Writes `bytes` to `relative` (backslashes or slashes) inside www_dir(), creating folders.
    bool PutFile(const std::wstring& relative, const std::string& bytes) const;
    // The request heads (request line and headers, each ending with an empty line) that the fault server
    // recorded for `id=NAME`, oldest first.
    std::vector<std::string> RequestHeads(const std::string& name) const;

    // Stops the servers now (the destructor does it otherwise). True when they were stopped cleanly.
    bool Stop();

private:
    bool Start();

    TempDir folder_;
    std::wstring www_dir_;
    std::wstring nginx_url_;
    std::wstring fault_url_;
    std::wstring https_url_;
    std::wstring untrusted_https_url_;
    bool https_ = false;
    std::wstring error_;
    std::string launcher_pid_;
    std::string nginx_pid_;
    uintptr_t control_ = ~uintptr_t{0};  // the SOCKET to the launcher
    bool winsock_started_ = false;
    bool ok_ = false;
};

// One pair of servers for the whole test program, started on first use and stopped at exit.
TestServers& SharedTestServers();

// A test root in the current user's root store of the Wine prefix the tests run in (never the host's), for
// as long as the object lives.
class TrustedTestRoot {
public:
    explicit TrustedTestRoot(const std::wstring& der_path);
    ~TrustedTestRoot();
    TrustedTestRoot(const TrustedTestRoot&) = delete;
    TrustedTestRoot& operator=(const TrustedTestRoot&) = delete;
    bool ok() const { return !der_.empty(); }

private:
    std::string der_;  // empty when it was not added
};

// Servers with HTTPS for the whole test program, whose test root is trusted (TrustedTestRoot) from the first
// use to the exit. Every HTTPS test of a program takes these: Wine reads the root store once per process, so
// a root added after the program's first HTTPS request would not count.
TestServers& SharedHttpsTestServers();

}  // namespace qn::test
