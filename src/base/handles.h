#pragma once
// Owners for Windows resources. Each wrapper owns one kind of thing and knows its single release call;
// outside this header nobody releases such a resource by hand. All are move-only, and get(), reset(),
// release() and put() mean the same on every one. Windows build only.

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
#include <unknwn.h>
#include <winhttp.h>

#include <utility>

namespace qn {

// A move-only owner of a value of `Traits::Type`; `Traits::IsEmpty` and `Traits::Close` give its rules.
template <typename Traits>
class UniqueResource {
public:
    using Type = typename Traits::Type;

    UniqueResource() = default;
    explicit UniqueResource(Type value) : value_(value) {}
    ~UniqueResource() { reset(); }
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    Type get() const { return value_; }
    explicit operator bool() const { return !Traits::IsEmpty(value_); }
    // Releases what is held and takes `value`.
    void reset(Type value = Traits::Empty()) {
        Type old = std::exchange(value_, value);
        if (!Traits::IsEmpty(old)) Traits::Close(old);
    }
    // Gives up ownership without releasing.
    Type release() { return std::exchange(value_, Traits::Empty()); }
    // Releases what is held and returns the address for an API that fills in a new value.
    Type* put() {
        reset();
        return &value_;
    }
    // Releases now and reports whether the release call succeeded (a failed close of a written file
    // means lost data).
    bool Close() {
        Type old = release();
        return Traits::IsEmpty(old) || Traits::Close(old);
    }

private:
    Type value_ = Traits::Empty();
};

struct KernelHandleTraits {
    using Type = HANDLE;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
    static bool Close(Type h) { return CloseHandle(h) != FALSE; }
};
struct FindHandleTraits {
    using Type = HANDLE;
    static Type Empty() { return INVALID_HANDLE_VALUE; }
    static bool IsEmpty(Type h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
    static bool Close(Type h) { return FindClose(h) != FALSE; }
};
struct RegKeyTraits {
    using Type = HKEY;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};
struct WinHttpTraits {
    using Type = HINTERNET;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return WinHttpCloseHandle(h) != FALSE; }
};
struct MemoryDcTraits {
    using Type = HDC;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return DeleteDC(h) != FALSE; }
};
struct LibraryTraits {
    using Type = HMODULE;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return FreeLibrary(h) != FALSE; }
};
template <typename T>
struct GdiObjectTraits {
    using Type = T;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return DeleteObject(h) != FALSE; }
};
struct IconTraits {
    using Type = HICON;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return DestroyIcon(h) != FALSE; }
};

// CNG objects (bcrypt.dll): an algorithm provider, a hash object, a key. Each NTSTATUS below 0 is a failure.
struct BcryptAlgorithmTraits {
    using Type = BCRYPT_ALG_HANDLE;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return BCryptCloseAlgorithmProvider(h, 0) >= 0; }
};
struct BcryptHashTraits {
    using Type = BCRYPT_HASH_HANDLE;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return BCryptDestroyHash(h) >= 0; }
};
struct BcryptKeyTraits {
    using Type = BCRYPT_KEY_HANDLE;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return BCryptDestroyKey(h) >= 0; }
};

// A certificate store and a certificate context of crypt32.
struct CertStoreTraits {
    using Type = HCERTSTORE;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return CertCloseStore(h, 0) != FALSE; }
};
struct CertContextTraits {
    using Type = PCCERT_CONTEXT;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return CertFreeCertificateContext(h) != FALSE; }
};

// Memory the system allocated for the caller with LocalAlloc (CommandLineToArgvW, FormatMessage).
struct LocalMemoryTraits {
    using Type = HLOCAL;
    static Type Empty() { return nullptr; }
    static bool IsEmpty(Type h) { return h == nullptr; }
    static bool Close(Type h) { return LocalFree(h) == nullptr; }
};

// One reference to a global atom from GlobalAddAtomW.
struct GlobalAtomTraits {
    using Type = ATOM;
    static Type Empty() { return 0; }
    static bool IsEmpty(Type a) { return a == 0; }
    static bool Close(Type a) { return GlobalDeleteAtom(a) == 0; }
};

// Null and INVALID_HANDLE_VALUE both count as empty.
using UniqueHandle = UniqueResource<KernelHandleTraits>;
using FindHandle = UniqueResource<FindHandleTraits>;
using RegKey = UniqueResource<RegKeyTraits>;
using WinHttpHandle = UniqueResource<WinHttpTraits>;
using MemoryDc = UniqueResource<MemoryDcTraits>;
using LibraryHandle = UniqueResource<LibraryTraits>;
template <typename T>
using GdiObject = UniqueResource<GdiObjectTraits<T>>;
using IconHandle = UniqueResource<IconTraits>;
using LocalMemory = UniqueResource<LocalMemoryTraits>;
using GlobalAtom = UniqueResource<GlobalAtomTraits>;
using BcryptAlgorithm = UniqueResource<BcryptAlgorithmTraits>;
using BcryptHash = UniqueResource<BcryptHashTraits>;
using BcryptKey = UniqueResource<BcryptKeyTraits>;
using CertStore = UniqueResource<CertStoreTraits>;
using CertContext = UniqueResource<CertContextTraits>;

// A device context from GetDC, released with its window.
class WindowDc {
public:
    WindowDc() = default;
    explicit WindowDc(HWND window) : window_(window), dc_(GetDC(window)) {}
    ~WindowDc() { reset(); }
    WindowDc(WindowDc&& other) noexcept
        : window_(std::exchange(other.window_, nullptr)), dc_(std::exchange(other.dc_, nullptr)) {}
    WindowDc& operator=(WindowDc&& other) noexcept {
        if (this != &other) {
            reset();
            window_ = std::exchange(other.window_, nullptr);
            dc_ = std::exchange(other.dc_, nullptr);
        }
        return *this;
    }
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    HDC get() const { return dc_; }
    explicit operator bool() const { return dc_ != nullptr; }
    void reset() {
        if (dc_) ReleaseDC(window_, dc_);
        dc_ = nullptr;
        window_ = nullptr;
    }

private:
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
};

// Selects an object into a DC and puts the previous one back when it goes.
class SelectGuard {
public:
    SelectGuard(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
    ~SelectGuard() {
        if (dc_ && old_ && old_ != HGDI_ERROR) SelectObject(dc_, old_);
    }
    SelectGuard(const SelectGuard&) = delete;
    SelectGuard& operator=(const SelectGuard&) = delete;

private:
    HDC dc_;
    HGDIOBJ old_;
};

// Holds one reference to a COM object.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* object) : object_(object) {}  // adopts the reference
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& other) : object_(other.object_) {
        if (object_) object_->AddRef();
    }
    ComPtr& operator=(const ComPtr& other) {
        if (this != &other) {
            if (other.object_) other.object_->AddRef();
            reset(other.object_);
        }
        return *this;
    }
    ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.object_, nullptr));
        return *this;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    void reset(T* object = nullptr) {
        T* old = std::exchange(object_, object);
        if (old) old->Release();
    }
    T* release() { return std::exchange(object_, nullptr); }
    T** put() {
        reset();
        return &object_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    template <typename U>
    ComPtr<U> As(REFIID iid) const {
        ComPtr<U> other;
        if (object_) object_->QueryInterface(iid, other.put_void());
        return other;
    }

private:
    T* object_ = nullptr;
};

class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section_); }
    ~CriticalSection() { DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&section_); }
    void Leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// Holds a critical section for one scope.
class Lock {
public:
    explicit Lock(CriticalSection& section) : section_(section) { section_.Enter(); }
    ~Lock() { section_.Leave(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    CriticalSection& section_;
};

// A kernel event; manual-reset unless told otherwise.
class Event {
public:
    explicit Event(bool manual_reset = true, bool initially_set = false)
        : handle_(CreateEventW(nullptr, manual_reset, initially_set, nullptr)) {}
    HANDLE get() const { return handle_.get(); }
    explicit operator bool() const { return static_cast<bool>(handle_); }
    void Set() { SetEvent(handle_.get()); }
    void Reset() { ResetEvent(handle_.get()); }
    // True when the event was set within `timeout_ms`.
    bool Wait(DWORD timeout_ms) { return WaitForSingleObject(handle_.get(), timeout_ms) == WAIT_OBJECT_0; }

private:
    UniqueHandle handle_;
};

}  // namespace qn
