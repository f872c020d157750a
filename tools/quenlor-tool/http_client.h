#pragma once
// The HTTP GETs check-server makes, on libcurl on Linux and on WinHTTP (net/http.h) on Windows: redirects
// followed, a connection timeout, a stalled transfer given up, only a 200 answer's body handed on.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace qn::tool {

// Takes the next bytes of a body; false stops the transfer.
using Consumer = std::function<bool(const char* data, size_t size)>;

// Set up once for the whole program before any Http, and torn down after the last one.
class HttpLibrary {
public:
    HttpLibrary();
    ~HttpLibrary();
    HttpLibrary(const HttpLibrary&) = delete;
    HttpLibrary& operator=(const HttpLibrary&) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

// One connection; one per thread.
class Http {
public:
    Http();
    ~Http();
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    bool ok() const;
    // The body of a 200 answer; otherwise false with the reason ("HTTP 404", a connection error).
    bool Get(const std::string& url, uint64_t max_bytes, std::string* body, std::string* error);
    bool GetToFile(const std::string& url, FILE* file, std::string* error);
    // Hands the body of a 200 answer to `consume` as it arrives; false as Get, or when `consume` stopped it.
    bool GetStream(const std::string& url, const Consumer& consume, std::string* error);

private:
    void* state_;  // the system's connection
};

}  // namespace qn::tool
