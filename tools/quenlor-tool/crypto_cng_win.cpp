// Hashing, key generation and ECDSA on the platform's CNG (the Windows tool). The key file crosses through
// key_file.h, so keys and signatures are the same as the Linux tool's.
#include "crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>

#include "base/crypto.h"
#include "base/handles.h"
#include "key_file.h"

namespace qn::tool {
namespace {

// The key as CNG holds it, and the bytes the key file needs.
struct CngKey {
    P256PrivateKey bytes;
    BcryptAlgorithm provider;
    BcryptKey handle;
};

std::string StatusText(const char* what, NTSTATUS status) {
    char text[96];
    std::snprintf(text, sizeof(text), "%s failed (CNG status 0x%08lX)", what, static_cast<unsigned long>(status));
    return text;
}

bool OpenProvider(CngKey* key, std::string* error) {
    BCRYPT_ALG_HANDLE handle = nullptr;
    const NTSTATUS status = BCryptOpenAlgorithmProvider(&handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
    if (status < 0) {
        *error = StatusText("opening ECDSA P-256", status);
        return false;
    }
    key->provider.reset(handle);
    return true;
}

// BCRYPT_ECCKEY_BLOB, then X, Y and d.
bool ImportPrivate(CngKey* key, std::string* error) {
    uint8_t blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96];
    BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::memcpy(blob, &header, sizeof(header));
    std::memcpy(blob + sizeof(header), key->bytes.xy, 64);
    std::memcpy(blob + sizeof(header) + 64, key->bytes.d, 32);
    BCRYPT_KEY_HANDLE handle = nullptr;
    const NTSTATUS status = BCryptImportKeyPair(key->provider.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &handle, blob,
                                                sizeof(blob), 0);
    SecureZeroMemory(blob, sizeof(blob));
    if (status < 0) {
        *error = StatusText("importing the key", status);
        return false;
    }
    key->handle.reset(handle);
    return true;
}

bool SignDigest(const CngKey& key, const Sha256Digest& digest, uint8_t signature[64], std::string* error) {
    ULONG written = 0;
    const NTSTATUS status = BCryptSignHash(key.handle.get(), nullptr, const_cast<PUCHAR>(digest.data()),
                                           static_cast<ULONG>(digest.size()), signature, 64, &written, 0);
    if (status < 0 || written != 64) {
        *error = status < 0 ? StatusText("signing", status) : "signing failed: CNG gave no 64-byte signature";
        return false;
    }
    return true;
}

PublicKeyP256 PointOf(const PublicKey& key) {
    PublicKeyP256 point;
    std::memcpy(point.xy.data(), key.xy, 64);
    return point;
}

}  // namespace

Sha256::Sha256() : context_(new qn::Sha256(qn::Sha256::Engine::Fastest)) {}

Sha256::~Sha256() { delete static_cast<qn::Sha256*>(context_); }

void Sha256::Update(const void* data, size_t length) {
    if (length) static_cast<qn::Sha256*>(context_)->Update(data, length);
}

void Sha256::Finish(uint8_t digest[32]) {
    auto* sha = static_cast<qn::Sha256*>(context_);
    Sha256Digest result{};
    sha->Finish(&result);
    std::memcpy(digest, result.data(), 32);
    delete sha;
    context_ = new qn::Sha256(qn::Sha256::Engine::Fastest);
}

SigningKey::SigningKey() : pkey_(nullptr) {}

SigningKey::~SigningKey() {
    auto* key = static_cast<CngKey*>(pkey_);
    if (key) SecureZeroMemory(key->bytes.d, sizeof(key->bytes.d));
    delete key;
}

bool SigningKey::Generate(std::string* error) {
    auto key = std::make_unique<CngKey>();
    if (!OpenProvider(key.get(), error)) return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    NTSTATUS status = BCryptGenerateKeyPair(key->provider.get(), &handle, 256, 0);
    if (status >= 0) {
        key->handle.reset(handle);
        status = BCryptFinalizeKeyPair(handle, 0);
    }
    uint8_t blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96];
    ULONG written = 0;
    if (status >= 0)
        status = BCryptExportKey(key->handle.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob, sizeof(blob), &written, 0);
    if (status < 0 || written != sizeof(blob)) {
        *error = "key generation failed: " + StatusText("CNG", status);
        return false;
    }
    std::memcpy(key->bytes.xy, blob + sizeof(BCRYPT_ECCKEY_BLOB), 64);
    std::memcpy(key->bytes.d, blob + sizeof(BCRYPT_ECCKEY_BLOB) + 64, 32);
    key->bytes.has_public = true;
    SecureZeroMemory(blob, sizeof(blob));
    delete static_cast<CngKey*>(pkey_);
    pkey_ = key.release();
    return TakePublicHalf(error);
}

bool SigningKey::LoadPem(const std::string& pem, std::string* error) {
    auto key = std::make_unique<CngKey>();
    if (!DecodePrivateKeyPem(pem, &key->bytes, error) || !OpenProvider(key.get(), error) ||
        !ImportPrivate(key.get(), error))
        return false;
    // CNG takes the public point as given; a point that is not d's would sign what nobody can verify.
    Sha256Digest digest{};
    uint8_t signature[64];
    std::array<uint8_t, 64> rs;
    PublicKeyP256 point;
    std::memcpy(point.xy.data(), key->bytes.xy, 64);
    if (!SignDigest(*key, digest, signature, error)) return false;
    std::memcpy(rs.data(), signature, 64);
    if (!VerifyEcdsaP256(point, digest, rs)) {
        *error = "the key's public point does not belong to its private key";
        return false;
    }
    delete static_cast<CngKey*>(pkey_);
    pkey_ = key.release();
    return TakePublicHalf(error);
}

bool SigningKey::TakePublicHalf(std::string* error) {
    const auto* key = static_cast<const CngKey*>(pkey_);
    if (!key) {
        *error = "no key";
        return false;
    }
    std::memcpy(public_key_.xy, key->bytes.xy, 64);
    return true;
}

std::string SigningKey::Pem() const {
    const auto* key = static_cast<const CngKey*>(pkey_);
    return key ? EncodePrivateKeyPem(key->bytes) : std::string();
}

bool SigningKey::Sign(const void* data, size_t length, uint8_t signature[64], std::string* error) const {
    const auto* key = static_cast<const CngKey*>(pkey_);
    Sha256Digest digest;
    if (!key || !Sha256Of(data, length, &digest)) {
        *error = "signing failed: no key or no SHA-256";
        return false;
    }
    return SignDigest(*key, digest, signature, error);
}

bool VerifySignature(const PublicKey& key, const void* data, size_t length, const uint8_t signature[64]) {
    Sha256Digest digest;
    std::array<uint8_t, 64> rs;
    std::memcpy(rs.data(), signature, 64);
    return Sha256Of(data, length, &digest) && VerifyEcdsaP256(PointOf(key), digest, rs);
}

}  // namespace qn::tool
