#pragma once
// Signing keys, signatures and hashes for signed updates: on OpenSSL's libcrypto on Linux, on the platform's
// CNG on Windows (the same key files and signatures). Base64, hexadecimal and the patcher's own parsers are
// base/signing.h's. The formats are the ones
// the patcher reads: ECDSA P-256 over SHA-256, public key text "ecdsa-p256:" + base64 of X then Y, key id
// = first 8 bytes of SHA-256(X || Y) in hex, signature = r then s (32 bytes each) in a text file of
// "quenlor-signature 1" lines.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/signing.h"

namespace qn::tool {

constexpr char kPublicKeyPrefix[] = "ecdsa-p256:";
constexpr size_t kSignatureFileMaxBytes = kSignatureFileLimitBytes;

// Streaming SHA-256. One object per thread.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void Update(const void* data, size_t length);
    // The digest as 64 lower-case hex digits; the object starts over afterwards.
    std::string FinishHex();
    void Finish(uint8_t digest[32]);

private:
    void* context_;
};

std::string Sha256Hex(const void* data, size_t length);

// A P-256 public key: X then Y, 32 bytes each, big-endian.
struct PublicKey {
    uint8_t xy[64] = {};
    std::string Text() const;  // "ecdsa-p256:<base64>"
    std::string Id() const;    // 16 lower-case hex digits
};

// Decodes one public key text; false (with the reason) unless it is a valid point on P-256.
bool ParsePublicKeyText(const std::string& text, PublicKey* key, std::string* error);

// A private signing key, loaded from or written to a PEM (PKCS#8) file.
class SigningKey {
public:
    SigningKey();
    ~SigningKey();
    SigningKey(const SigningKey&) = delete;
    SigningKey& operator=(const SigningKey&) = delete;

    bool Generate(std::string* error);
    // Accepts only an EC private key on P-256.
    bool LoadPem(const std::string& pem, std::string* error);
    std::string Pem() const;  // "-----BEGIN PRIVATE KEY-----" ...
    const PublicKey& public_key() const { return public_key_; }
    // r || s of the ECDSA signature of SHA-256(data).
    bool Sign(const void* data, size_t length, uint8_t signature[64], std::string* error) const;
    // One signature line "ecdsa-p256-sha256 <key id> <base64 r||s>" without the line feed.
    bool SignatureLine(const void* data, size_t length, std::string* line, std::string* error) const;

private:
    bool TakePublicHalf(std::string* error);
    void* pkey_;  // the system's key object (EVP_PKEY* or the CNG key)
    PublicKey public_key_;
};

// True when `signature` (r || s) is a valid signature of `data` by `key`.
bool VerifySignature(const PublicKey& key, const void* data, size_t length, const uint8_t signature[64]);

// A signature file's lines through the patcher's own reader (base/signing.h), for commands that keep other
// keys' lines: false with the reason when the file as a whole cannot be read; lines the patcher would refuse
// come back with well_formed false.
bool ReadSignatureLines(const std::string& bytes, std::vector<SignatureFileLine>* lines, std::string* error);
// The lines of `lines` that are well formed, of our algorithm and not made by the key `skip_key_id` (hex).
std::vector<std::string> OtherKeysLines(const std::vector<SignatureFileLine>& lines, const std::string& skip_key_id);
// A signature file holding `lines` (each without its line feed).
std::string FormatSignatureFile(const std::vector<std::string>& lines);


// Public keys from one command-line value: key texts (separated by commas or white space, as the skin's
// update_key), a file holding such texts (a ".pub" file), or a private key PEM file (its public half).
bool LoadPublicKeys(const std::string& value, std::vector<PublicKey>* keys, std::string* error);

// The largest document sign and verify read (the patcher's own limits are lower).
constexpr uint64_t kMaxSignedDocumentBytes = 64ull << 20;

// Loads the private key file; the error names the file. Warns on stderr when others may read it.
bool LoadSigningKey(const std::string& path, SigningKey* key, std::string* error);
// The patcher's rule for a detached signature (base/signing.h: its parser, and valid lines by `threshold`
// different keys), with libcrypto's ECDSA: true with the ids of the keys that verified in `result` (", "
// between them), false with the reason.
bool CheckSignatureRule(const std::string& document, const std::string& signature_bytes,
                        const std::vector<PublicKey>& keys, int threshold, std::string* result);
// Checks `path` against "<path>.sig" with CheckSignatureRule.
bool CheckDetachedSignature(const std::string& path, const std::vector<PublicKey>& keys, std::string* result,
                            int threshold = 1);

}  // namespace qn::tool
