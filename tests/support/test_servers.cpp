/*
 * Starts a Python launcher on the Linux host through Wine, waits for it to write a ready or error
 * file in a TempDir, and reads ports and process ids from the name=value lines of the ready file.
 * A TCP connection to the launcher's control port stays open while the servers run. Stop
 * half-closes it and waits for the launcher to close its end, and kills the recorded processes
 * when that does not happen. TrustedTestRoot keeps the HTTPS root certificate in the current
 * user's Root store for its lifetime.
 */
#include "support/test_servers.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdlib>

#include "base/handles.h"
#include "base/text.h"
#include "support/wine_host.h"

namespace qn::test {
namespace {

constexpr DWORD kStartTimeoutMs = 30000;
constexpr DWORD kStopTimeoutMs = 20000;

std::wstring Quote(const std::wstring& arg) { return L"\"" + arg + L"\""; }

// Finds the first line that starts with `name=`: for "nginx_port=8080" and the name "nginx_port"
// the result is "8080"; a missing name gives an empty string.
std::string ValueOf(const std::string& text, const std::string& name) {
    for (const std::string& line : SplitLines(text))
        if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    return std::string();
}

}  // namespace

uint8_t PatternByte(uint64_t offset) {
    // Depends only on the offset, so any range can be checked without the server keeping state;
    // offset 256 gives (1792 + 13) mod 256 = 13.
    return static_cast<uint8_t>(offset * 7 + (offset >> 8) * 13 + (offset >> 16) * 29);
}

std::string PatternBytes(uint64_t first, uint64_t count) {
    std::string bytes(count, '\0');
    for (uint64_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(PatternByte(first + i));
    return bytes;
}

TestServers::TestServers(bool https) : https_(https) {
    www_dir_ = folder_.File(L"www");
    ok_ = Start();
    // A failed Start may leave Winsock started or a launcher running, so Stop clears that up at
    // once.
    if (!ok_) Stop();
}

TestServers::~TestServers() { Stop(); }

std::string TestServers::error_utf8() const { return WideToUtf8(error_); }

bool TestServers::Start() {
    if (!CreateDirectories(www_dir_)) {
        error_ = L"cannot create " + www_dir_;
        return false;
    }
    std::string unix_dir = UnixPath(folder_.path());
    if (unix_dir.empty()) {
        error_ = L"the test servers need Wine (no wine_get_unix_file_name)";
        return false;
    }
    // The script path comes from the build; the script path and the folder are both quoted so
    // spaces stay inside one argument.
    std::wstring arguments = Quote(Utf8ToWide(QN_TEST_SERVERS_SCRIPT)) + L" --dir " + Quote(Utf8ToWide(unix_dir));
    if (https_) arguments += L" --https";
    if (!StartLinuxProgram(L"/usr/bin/python3", arguments)) {
        error_ = L"cannot start /usr/bin/python3 (error " + std::to_wstring(GetLastError()) + L")";
        return false;
    }

    // The launcher answers with one of two files; polling them is the only signal Wine lets through.
    const std::wstring ready_path = folder_.File(L"ready");
    const std::wstring error_path = folder_.File(L"error");
    std::string ready;
    DWORD started = GetTickCount();
    for (;;) {
        if (FileExists(ready_path)) {
            ready = ReadTestFile(ready_path);
            break;
        }
        if (FileExists(error_path)) {
            error_ = L"test servers failed: " + Utf8ToWide(ReadTestFile(error_path)) +
                     Utf8ToWide(ReadTestFile(folder_.File(L"servers.log")));
            return false;
        }
        // Unsigned subtraction keeps the elapsed time correct across a GetTickCount wrap.
        if (GetTickCount() - started > kStartTimeoutMs) {
            error_ = L"test servers did not start: " + Utf8ToWide(ReadTestFile(folder_.File(L"servers.log")));
            return false;
        }
        Sleep(5);
    }
    launcher_pid_ = ValueOf(ready, "launcher_pid");
    nginx_pid_ = ValueOf(ready, "nginx_pid");
    nginx_url_ = L"http://127.0.0.1:" + Utf8ToWide(ValueOf(ready, "nginx_port"));
    fault_url_ = L"http://127.0.0.1:" + Utf8ToWide(ValueOf(ready, "fault_port"));
    // Wine checks the certificate against DNS names only, so TLS goes to localhost, not 127.0.0.1.
    if (https_) {
        https_url_ = L"https://localhost:" + Utf8ToWide(ValueOf(ready, "https_port"));
        untrusted_https_url_ = L"https://localhost:" + Utf8ToWide(ValueOf(ready, "untrusted_https_port"));
    }
    // A missing control_port gives 0 from atoi, and the connect below then fails.
    int control_port = std::atoi(ValueOf(ready, "control_port").c_str());

    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
        error_ = L"WSAStartup failed";
        return false;
    }
    // Recorded at once so Stop pairs it with WSACleanup even when a later step fails.
    winsock_started_ = true;
    SOCKET control = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (control == INVALID_SOCKET) {
        error_ = L"socket failed";
        return false;
    }
    // Kept as uintptr_t and cast back to SOCKET in Stop.
    control_ = static_cast<uintptr_t>(control);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(control_port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(control, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        error_ = L"cannot connect to the test server launcher (error " + std::to_wstring(WSAGetLastError()) + L")";
        return false;
    }
    return true;
}

bool TestServers::Stop() {
    bool clean = true;
    auto control = static_cast<SOCKET>(control_);
    if (control != INVALID_SOCKET) {
        // Our end going quiet is the stop signal; the launcher's end closing means everything is down.
        shutdown(control, SD_SEND);
        DWORD timeout_ms = kStopTimeoutMs;
        // Bounds the wait for the launcher to close; a timeout makes recv fail, which counts as
        // not clean.
        setsockopt(control, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
        char byte;
        int got;
        // Any bytes received are discarded; only a return of 0, the orderly close, counts as
        // clean.
        while ((got = recv(control, &byte, 1, 0)) > 0) {
        }
        clean = got == 0;
        closesocket(control);
        control_ = static_cast<uintptr_t>(INVALID_SOCKET);
    } else if (!launcher_pid_.empty()) {
        clean = false;
    }
    if (!clean && !launcher_pid_.empty()) {
        std::wstring pids = Utf8ToWide(launcher_pid_);
        if (!nginx_pid_.empty()) pids += L" " + Utf8ToWide(nginx_pid_);
        StartLinuxProgram(L"/bin/kill", L"-KILL " + pids);
    }
    // Cleared so that a second Stop, such as the destructor after a failed start, does not kill
    // anything again.
    launcher_pid_.clear();
    nginx_pid_.clear();
    if (winsock_started_) {
        WSACleanup();
        winsock_started_ = false;
    }
    return clean;
}

bool TestServers::PutFile(const std::wstring& relative, const std::string& bytes) const {
    std::wstring path = relative;
    // Forward slashes become backslashes so the relative path joins as Windows components.
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    path = JoinPath(www_dir_, path);
    return CreateDirectories(ParentPath(path)) && WriteTestFile(path, bytes);
}

std::wstring TestServers::test_root_der() const {
    return https_ ? JoinPath(folder_.File(L"https"), L"root.der") : std::wstring();
}

std::vector<std::string> TestServers::RequestHeads(const std::string& name) const {
    std::string text = ReadTestFile(JoinPath(folder_.File(L"records"), Utf8ToWide(name)));
    std::vector<std::string> heads;
    size_t begin = 0;
    // Each head runs up to and including its blank line. For "A\r\n\r\nB\r\n\r\n" the result is
    // two heads, and any text after the last blank line is left out.
    for (size_t end; (end = text.find("\r\n\r\n", begin)) != std::string::npos; begin = end + 4)
        heads.push_back(text.substr(begin, end + 4 - begin));
    return heads;
}

TestServers& SharedTestServers() {
    // Created on the first call and destroyed at program exit.
    static TestServers servers;
    return servers;
}

// The store is closed right after the change: Wine writes a registry store back only then, and the chain
// engine reads it from the registry.
TrustedTestRoot::TrustedTestRoot(const std::wstring& der_path) {
    // An empty path, as passed when the servers failed, leaves `der` empty, so nothing is added.
    const std::string der = der_path.empty() ? std::string() : ReadTestFile(der_path);
    CertStore store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
    CertContext added;
    PCCERT_CONTEXT context = nullptr;
    if (store && !der.empty() &&
        CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &context))
        added.reset(context);
    // der_ is kept only when the add succeeded, so the destructor removes only a certificate this
    // object put there.
    if (added) der_ = der;
}

// Wine's registry store does not write deletions back, so the certificate's registry key (named after its
// SHA-1 thumbprint, as on Windows) is removed directly.
TrustedTestRoot::~TrustedTestRoot() {
    if (der_.empty()) return;
    CertContext root(CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der_.data()),
                                                  static_cast<DWORD>(der_.size())));
    BYTE thumbprint[20];
    DWORD size = sizeof(thumbprint);
    if (!root || !CertGetCertificateContextProperty(root.get(), CERT_SHA1_HASH_PROP_ID, thumbprint, &size)) return;
    std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
    for (DWORD i = 0; i < size; ++i) {
        static const wchar_t kDigits[] = L"0123456789ABCDEF";
        // Two uppercase hex digits per byte: a thumbprint byte 0xA7 adds "A7".
        key += kDigits[thumbprint[i] >> 4];
        key += kDigits[thumbprint[i] & 15];
    }
    RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}

TestServers& SharedHttpsTestServers() {
    static TestServers servers(true);
    // Constructed after `servers`, so it is destroyed before them at exit.
    static TrustedTestRoot root(servers.ok() ? servers.test_root_der() : std::wstring());
    return servers;
}

}  // namespace qn::test
