/*
 * Computes SHA-256 and verifies ECDSA P-256 signatures. A Sha256 object chooses its engine when it
 * is built: the processor's SHA instructions, or a CNG hash made from one process-wide provider.
 * Update feeds CNG in bounded pieces, and Finish is meant to be called once. Sha256Of and
 * PublicKeyId build on it. VerifyEcdsaP256 imports the raw 64-byte key on every call.
 * VerifySignatureFile parses the signature file, hashes the document, and has CountSignatures test
 * each line against the keys through that verifier.
 */
#include "base/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

namespace qn {
namespace {

// BCryptHashData takes a 32-bit ULONG length, so larger inputs go in pieces of 2^30 bytes; 3 GiB,
// for example, is fed as three 1 GiB calls.
constexpr ULONG kMaxUpdateBytes = 1u << 30;

// Opened once and never closed: a worker thread that outlives the application's shutdown may still hash
// while the process ends, and an algorithm handle serves every thread.
BCRYPT_ALG_HANDLE Sha256Provider() {
    // A function-local static is initialised only once, even with several threads. If the open
    // fails, the owner stays empty, `get()` gives null, and every CNG-based Sha256 then starts out
    // failed.
    static BcryptAlgorithm* const provider = [] {
        auto* owner = new BcryptAlgorithm;
        BCRYPT_ALG_HANDLE handle = nullptr;
        if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0) owner->reset(handle);
        return owner;
    }();
    return provider->get();
}

}  // namespace

Sha256::Sha256(Engine engine) : on_cpu_(engine == Engine::Fastest && CpuHasSha256Instructions()) {
    if (on_cpu_) return;
    BCRYPT_ALG_HANDLE provider = Sha256Provider();
    BCRYPT_HASH_HANDLE handle = nullptr;
    // Setting `failed_` makes Update skip all data and makes Finish return false, so the failure
    // appears only at the end.
    if (!provider || BCryptCreateHash(provider, &handle, nullptr, 0, nullptr, 0, 0) < 0) {
        failed_ = true;
        return;
    }
    hash_.reset(handle);
}

void Sha256::Update(const void* data, size_t length) {
    if (on_cpu_) {
        cpu_.Update(data, length);
        return;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    // After the first failed call, the remaining bytes are skipped.
    while (!failed_ && length > 0) {
        const ULONG piece = static_cast<ULONG>(std::min<size_t>(length, kMaxUpdateBytes));
        // CNG takes a non-const pointer but does not write through it.
        if (BCryptHashData(hash_.get(), const_cast<PUCHAR>(p), piece, 0) < 0) failed_ = true;
        p += piece;
        length -= piece;
    }
}

bool Sha256::Finish(Sha256Digest* digest) {
    if (on_cpu_) {
        if (failed_) return false;
        // Marks the hash as used, so a second Finish returns false, the same as the CNG path.
        failed_ = true;
        *digest = cpu_.Finish();
        return true;
    }
    if (failed_ || !hash_) return false;
    failed_ = true;  // a second Finish would fail in CNG too
    return BCryptFinishHash(hash_.get(), digest->data(), static_cast<ULONG>(digest->size()), 0) >= 0;
}

bool Sha256Of(const void* data, size_t length, Sha256Digest* digest) {
    Sha256 hash;
    hash.Update(data, length);
    return hash.Finish(digest);
}

bool PublicKeyId(const PublicKeyP256& key, std::array<uint8_t, 8>* id) {
    Sha256Digest digest;
    if (!Sha256Of(key.xy.data(), key.xy.size(), &digest)) return false;
    // Copies the first `id->size()` bytes of the digest, 8 for this array type.
    std::copy(digest.begin(), digest.begin() + id->size(), id->begin());
    return true;
}

bool VerifyEcdsaP256(const PublicKeyP256& key, const Sha256Digest& digest, const std::array<uint8_t, 64>& rs) {
    BcryptAlgorithm provider;
    BCRYPT_ALG_HANDLE provider_handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&provider_handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) < 0) return false;
    provider.reset(provider_handle);

    // A CNG public key blob is the header followed by X and then Y, each `cbKey` bytes long, so
    // the 64 bytes of `key.xy` follow the header.
    uint8_t blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    BCRYPT_ECCKEY_BLOB header;
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = 32;
    std::copy(reinterpret_cast<const uint8_t*>(&header), reinterpret_cast<const uint8_t*>(&header) + sizeof(header),
              blob);
    std::copy(key.xy.begin(), key.xy.end(), blob + sizeof(header));
    BcryptKey imported;
    BCRYPT_KEY_HANDLE key_handle = nullptr;
    if (BCryptImportKeyPair(provider.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key_handle, blob, sizeof(blob), 0) < 0)
        return false;
    imported.reset(key_handle);
    // Only a zero status counts as valid; a bad signature or any other error gives false. `rs` is
    // r followed by s, 64 bytes in all.
    return BCryptVerifySignature(imported.get(), nullptr, const_cast<PUCHAR>(digest.data()),
                                 static_cast<ULONG>(digest.size()), const_cast<PUCHAR>(rs.data()),
                                 static_cast<ULONG>(rs.size()), 0) == 0;
}

SignatureCheck VerifySignatureFile(const std::vector<uint8_t>& document, const std::vector<uint8_t>& signature_file,
                                   const std::vector<PublicKeyP256>& keys, std::wstring* detail, std::string* key_id,
                                   int threshold) {
    detail->clear();
    std::vector<SignatureLine> lines;
    // The parser has already written the reason into `detail`.
    if (!ParseSignatureFile(signature_file, &lines, detail)) return SignatureCheck::Malformed;
    Sha256Digest digest;
    if (!Sha256Of(document.data(), document.size(), &digest)) {
        *detail = L"SHA-256 hesaplanamadı";
        return SignatureCheck::Invalid;
    }
    std::vector<std::array<uint8_t, 8>> ids(keys.size());
    for (size_t k = 0; k < keys.size(); ++k)
        if (!PublicKeyId(keys[k], &ids[k])) ids[k].fill(0);
    const SignatureCount count = CountSignatures(
        lines, ids, threshold, [&](size_t k, const SignatureLine& line) { return VerifyEcdsaP256(keys[k], digest, line.rs); });
    *detail = SignatureCountText(count, lines.size(), threshold);
    key_id->clear();
    // Ids are reported only for a valid result and joined with ", ", so two keys give "<id1>,
    // <id2>".
    if (count.check == SignatureCheck::Valid)
        for (const std::string& id : count.valid_key_ids) *key_id += (key_id->empty() ? "" : ", ") + id;
    return count.check;
}

}  // namespace qn
