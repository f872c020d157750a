#pragma once
// SHA-256 and ECDSA P-256 signature checks through the platform's CNG (bcrypt.dll); SHA-256 on the processor's
// SHA instructions instead when it has them (base/sha256_cpu.h). Any thread. Windows build only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/handles.h"
#include "base/sha256_cpu.h"
#include "base/signing.h"

namespace qn {

// A streaming SHA-256: on the processor's SHA instructions when it has them (the same digest, many times
// faster than some platforms' code), else through CNG. A CNG hash that could not be started, or an update
// that failed, makes Finish fail.
class Sha256 {
public:
    enum class Engine { Fastest, Platform };  // Platform: always CNG (tests compare the two)
    explicit Sha256(Engine engine = Engine::Fastest);
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* data, size_t length);
    // The digest of everything passed to Update; call once.
    bool Finish(Sha256Digest* digest);

private:
    bool on_cpu_;
    Sha256Cpu cpu_;
    BcryptHash hash_;
    bool failed_ = false;
};

bool Sha256Of(const void* data, size_t length, Sha256Digest* digest);
// The first 8 bytes of SHA-256 over the key's 64 bytes.
bool PublicKeyId(const PublicKeyP256& key, std::array<uint8_t, 8>* id);
// True only when `rs` is a valid signature of `digest` by `key`.
bool VerifyEcdsaP256(const PublicKeyP256& key, const Sha256Digest& digest, const std::array<uint8_t, 64>& rs);

// Checks `document` against the detached signature file with `keys`: valid lines by at least `threshold`
// different keys are needed. `detail` says why (user text, empty when valid); `key_id` gets the ids of the keys
// that verified, as hexadecimal text separated by ", ".
SignatureCheck VerifySignatureFile(const std::vector<uint8_t>& document, const std::vector<uint8_t>& signature_file,
                                   const std::vector<PublicKeyP256>& keys, std::wstring* detail, std::string* key_id,
                                   int threshold = 1);

}  // namespace qn
