#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "base/signing.h"
#include "base/text.h"
#include "files.h"

namespace qn::tool {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kCurveName[] = "prime256v1";

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct SigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
struct ParamBldFree {
    void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};

using UniquePkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using UniquePkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using UniqueMdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using UniqueBio = std::unique_ptr<BIO, BioFree>;
using UniqueBn = std::unique_ptr<BIGNUM, BnFree>;
using UniqueSig = std::unique_ptr<ECDSA_SIG, SigFree>;

// The newest libcrypto error as text, and the queue cleared so the next call starts clean.
std::string OpenSslError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "unknown OpenSSL error";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

bool IsSpaceOrComma(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

// A public key object for `xy`; null when the point is not on the curve.
UniquePkey PublicKeyObject(const PublicKey& key) {
    uint8_t encoded[65];
    encoded[0] = 0x04;
    std::memcpy(encoded + 1, key.xy, 64);
    std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree> builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded, sizeof(encoded)))
        return nullptr;
    std::unique_ptr<OSSL_PARAM, ParamFree> params(OSSL_PARAM_BLD_to_param(builder.get()));
    UniquePkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
        ERR_clear_error();
        return nullptr;
    }
    UniquePkey pkey(raw);
    // fromdata decodes the point; the check makes sure it lies on the curve and is not the identity.
    UniquePkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) <= 0) {
        ERR_clear_error();
        return nullptr;
    }
    return pkey;
}


}  // namespace

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Sha256::Update(const void* data, size_t length) {
    if (length) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), data, length);
}

void Sha256::Finish(uint8_t digest[32]) {
    unsigned int size = 32;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest, &size);
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context_), EVP_sha256(), nullptr);
}

std::string Sha256::FinishHex() {
    uint8_t digest[32];
    Finish(digest);
    return HexEncode(digest, 32);
}

std::string Sha256Hex(const void* data, size_t length) {
    Sha256 sha;
    sha.Update(data, length);
    return sha.FinishHex();
}

std::string HexEncode(const uint8_t* data, size_t length) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 15]);
    }
    return out;
}

std::string Base64Encode(const uint8_t* data, size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (size_t i = 0; i < length; i += 3) {
        const uint32_t b0 = data[i];
        const uint32_t b1 = i + 1 < length ? data[i + 1] : 0;
        const uint32_t b2 = i + 2 < length ? data[i + 2] : 0;
        const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
        out.push_back(kBase64Alphabet[(triple >> 18) & 63]);
        out.push_back(kBase64Alphabet[(triple >> 12) & 63]);
        out.push_back(i + 1 < length ? kBase64Alphabet[(triple >> 6) & 63] : '=');
        out.push_back(i + 2 < length ? kBase64Alphabet[triple & 63] : '=');
    }
    return out;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t triple = 0;
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            uint32_t value = 0;
            if (c == '=') {
                // Padding only at the very end, and only in the last two places.
                if (i + 4 != text.size() || k < 2) return false;
                ++padding;
            } else {
                if (padding) return false;
                const char* found = std::strchr(kBase64Alphabet, c);
                if (!found || c == '\0') return false;
                value = static_cast<uint32_t>(found - kBase64Alphabet);
            }
            triple = (triple << 6) | value;
        }
        // Bits hidden under the padding must be zero, so every byte string has exactly one encoding.
        if (padding == 1 && (triple & 0xFF) != 0) return false;
        if (padding == 2 && (triple & 0xFFFF) != 0) return false;
        bytes->push_back(static_cast<uint8_t>(triple >> 16));
        if (padding < 2) bytes->push_back(static_cast<uint8_t>(triple >> 8));
        if (padding < 1) bytes->push_back(static_cast<uint8_t>(triple));
    }
    return true;
}

std::string PublicKey::Text() const { return std::string(kPublicKeyPrefix) + Base64Encode(xy, 64); }

std::string PublicKey::Id() const {
    uint8_t digest[32];
    Sha256 sha;
    sha.Update(xy, 64);
    sha.Finish(digest);
    return HexEncode(digest, 8);
}

bool ParsePublicKeyText(const std::string& text, PublicKey* key, std::string* error) {
    const size_t prefix = std::strlen(kPublicKeyPrefix);
    if (text.compare(0, prefix, kPublicKeyPrefix) != 0) {
        *error = "a public key text starts with \"" + std::string(kPublicKeyPrefix) + "\"";
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!Base64Decode(text.substr(prefix), &bytes) || bytes.size() != 64) {
        *error = "the public key text is not base64 of 64 bytes (X then Y)";
        return false;
    }
    PublicKey parsed;
    std::memcpy(parsed.xy, bytes.data(), 64);
    if (!PublicKeyObject(parsed)) {
        *error = "the public key text is not a point on the P-256 curve";
        return false;
    }
    *key = parsed;
    return true;
}

SigningKey::SigningKey() : pkey_(nullptr) {}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

bool SigningKey::Generate(std::string* error) {
    EVP_PKEY* key = EVP_EC_gen(kCurveName);
    if (!key) {
        *error = "key generation failed: " + OpenSslError();
        return false;
    }
    EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
    pkey_ = key;
    return TakePublicHalf(error);
}

bool SigningKey::LoadPem(const std::string& pem, std::string* error) {
    UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key) {
        ERR_clear_error();
        *error = "not a PEM private key (expected the file that quenlor-tool keygen wrote)";
        return false;
    }
    UniquePkey owned(key);
    char group[64] = {};
    size_t group_length = 0;
    if (!EVP_PKEY_is_a(key, "EC") ||
        !EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group), &group_length) ||
        std::strcmp(group, kCurveName) != 0) {
        ERR_clear_error();
        *error = "the key is not an ECDSA P-256 key (make one with quenlor-tool keygen)";
        return false;
    }
    EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_));
    pkey_ = owned.release();
    return TakePublicHalf(error);
}

bool SigningKey::TakePublicHalf(std::string* error) {
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    auto* key = static_cast<EVP_PKEY*>(pkey_);
    const bool got = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) &&
                     EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y);
    UniqueBn owned_x(x), owned_y(y);
    if (!got || BN_bn2binpad(x, public_key_.xy, 32) != 32 || BN_bn2binpad(y, public_key_.xy + 32, 32) != 32) {
        *error = "cannot read the public half of the key: " + OpenSslError();
        return false;
    }
    return true;
}

std::string SigningKey::Pem() const {
    UniqueBio bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), static_cast<EVP_PKEY*>(pkey_), nullptr, nullptr, 0, nullptr,
                                          nullptr)) {
        ERR_clear_error();
        return "";
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

bool SigningKey::Sign(const void* data, size_t length, uint8_t signature[64], std::string* error) const {
    UniqueMdCtx ctx(EVP_MD_CTX_new());
    size_t der_length = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(pkey_)) <= 0 ||
        EVP_DigestSign(ctx.get(), nullptr, &der_length, static_cast<const unsigned char*>(data), length) <= 0) {
        *error = "signing failed: " + OpenSslError();
        return false;
    }
    std::vector<unsigned char> der(der_length);
    if (EVP_DigestSign(ctx.get(), der.data(), &der_length, static_cast<const unsigned char*>(data), length) <= 0) {
        *error = "signing failed: " + OpenSslError();
        return false;
    }
    const unsigned char* p = der.data();
    UniqueSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_length)));
    if (!sig) {
        *error = "signing failed: " + OpenSslError();
        return false;
    }
    const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
    const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
    if (BN_bn2binpad(r, signature, 32) != 32 || BN_bn2binpad(s, signature + 32, 32) != 32) {
        *error = "signing failed: a signature value does not fit 32 bytes";
        return false;
    }
    return true;
}

bool SigningKey::SignatureLine(const void* data, size_t length, std::string* line, std::string* error) const {
    uint8_t signature[64];
    if (!Sign(data, length, signature, error)) return false;
    *line = std::string(kSignatureAlgorithm) + " " + public_key_.Id() + " " + Base64Encode(signature, 64);
    return true;
}

bool VerifySignature(const PublicKey& key, const void* data, size_t length, const uint8_t signature[64]) {
    UniquePkey pkey = PublicKeyObject(key);
    if (!pkey) return false;
    UniqueSig sig(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(signature, 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature + 32, 32, nullptr);
    if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
        BN_free(r);
        BN_free(s);
        return false;
    }
    unsigned char* der = nullptr;
    const int der_length = i2d_ECDSA_SIG(sig.get(), &der);
    if (der_length <= 0) return false;
    UniqueMdCtx ctx(EVP_MD_CTX_new());
    const bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) > 0 &&
                    EVP_DigestVerify(ctx.get(), der, static_cast<size_t>(der_length),
                                     static_cast<const unsigned char*>(data), length) == 1;
    OPENSSL_free(der);
    ERR_clear_error();
    return ok;
}

bool ParseSignatureFile(const std::string& bytes, std::vector<SignatureLine>* lines, int* malformed,
                        std::string* error) {
    lines->clear();
    *malformed = 0;
    if (bytes.size() > kSignatureFileMaxBytes) {
        *error = "larger than 16 KiB";
        return false;
    }
    if (!IsValidUtf8(bytes.data(), bytes.size())) {
        *error = "not UTF-8 text";
        return false;
    }
    bool have_version = false;
    int number = 0;
    for (const std::string& raw : SplitLines(bytes)) {
        ++number;
        const std::string line = TrimAscii(raw);
        if (line.empty()) continue;
        if (!have_version) {
            if (line != kSignatureVersionLine) {
                *error = "the first line is not \"" + std::string(kSignatureVersionLine) + "\"";
                return false;
            }
            have_version = true;
            continue;
        }
        if (line[0] == '#') continue;
        const std::vector<std::string> tokens = SplitWhitespace(line);
        if (tokens.size() != 3) {
            ++*malformed;
            continue;
        }
        if (tokens[0] != kSignatureAlgorithm) continue;
        lines->push_back({tokens[0], tokens[1], tokens[2], line, number});
    }
    if (!have_version) {
        *error = "empty (no \"" + std::string(kSignatureVersionLine) + "\" line)";
        return false;
    }
    return true;
}

std::string FormatSignatureFile(const std::vector<std::string>& lines) {
    std::string out = std::string(kSignatureVersionLine) + "\n";
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

std::string FindValidSignature(const std::vector<SignatureLine>& lines, const std::vector<PublicKey>& keys,
                               const void* data, size_t length) {
    for (const SignatureLine& line : lines) {
        std::vector<uint8_t> signature;
        if (!Base64Decode(line.signature_base64, &signature) || signature.size() != 64) continue;
        for (const PublicKey& key : keys) {
            if (key.Id() != line.key_id) continue;
            if (VerifySignature(key, data, length, signature.data())) return line.key_id;
        }
    }
    return "";
}

bool LoadPublicKeys(const std::string& value, std::vector<PublicKey>* keys, std::string* error) {
    std::string text = value;
    std::string source = "the key text";
    if (value.compare(0, std::strlen(kPublicKeyPrefix), kPublicKeyPrefix) != 0) {
        std::string read_error;
        if (!ReadFileBytes(value, 1 << 20, &text, &read_error)) {
            *error = value + ": not a public key text (\"" + std::string(kPublicKeyPrefix) +
                     "...\") and not a readable file: " + read_error;
            return false;
        }
        source = value;
        if (text.find("-----BEGIN") != std::string::npos) {
            SigningKey key;
            if (!key.LoadPem(text, error)) {
                *error = value + ": " + *error;
                return false;
            }
            keys->push_back(key.public_key());
            return true;
        }
    }
    size_t found = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSpaceOrComma(text[i])) ++i;
        size_t end = i;
        while (end < text.size() && !IsSpaceOrComma(text[end])) ++end;
        if (end > i) {
            PublicKey key;
            if (!ParsePublicKeyText(text.substr(i, end - i), &key, error)) {
                *error = source + ": " + *error;
                return false;
            }
            keys->push_back(key);
            ++found;
        }
        i = end;
    }
    if (found == 0) {
        *error = source + ": holds no public key text";
        return false;
    }
    return true;
}

bool LoadSigningKey(const std::string& path, SigningKey* key, std::string* error) {
    std::string pem;
    if (!ReadFileBytes(path, 1 << 16, &pem, error)) {
        *error = "cannot read the key " + path + ": " + *error;
        return false;
    }
    if (!key->LoadPem(pem, error)) {
        *error = path + ": " + *error;
        return false;
    }
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && (info.st_mode & 077) != 0)
        std::fprintf(stderr, "quenlor-tool: warning: other users may read the key %s (chmod 600 %s)\n",
                     path.c_str(), path.c_str());
    return true;
}

bool CheckSignatureRule(const std::string& document, const std::string& signature_bytes,
                        const std::vector<PublicKey>& keys, int threshold, std::string* result) {
    // The patcher's parser first: it refuses a whole file for one malformed line, so this does too.
    std::vector<qn::SignatureLine> lines;
    std::wstring patcher_error;
    if (!qn::ParseSignatureFile(std::vector<uint8_t>(signature_bytes.begin(), signature_bytes.end()), &lines,
                                &patcher_error)) {
        std::vector<SignatureLine> readable;
        int malformed = 0;
        std::string error;
        if (!ParseSignatureFile(signature_bytes, &readable, &malformed, &error))
            *result = "not a signature file: " + error;
        else
            *result = "not a signature file the patcher reads: a signature line is malformed (" +
                      WideToUtf8(patcher_error) + ")";
        return false;
    }
    std::vector<std::array<uint8_t, 8>> ids(keys.size());
    for (size_t k = 0; k < keys.size(); ++k)
        if (!qn::ParseHexBytes(keys[k].Id(), ids[k].data(), ids[k].size())) ids[k].fill(0);
    const qn::SignatureCount count =
        qn::CountSignatures(lines, ids, threshold, [&](size_t k, const qn::SignatureLine& line) {
            return VerifySignature(keys[k], document.data(), document.size(), line.rs.data());
        });
    std::string valid;
    for (const std::string& id : count.valid_key_ids) valid += (valid.empty() ? "" : ", ") + id;
    switch (count.check) {
        case qn::SignatureCheck::Valid: *result = valid; return true;
        case qn::SignatureCheck::TooFew:
            *result = "valid signatures by " + std::to_string(count.valid_key_ids.size()) + " key(s) (" + valid +
                      "), " + std::to_string(threshold) + " required";
            return false;
        case qn::SignatureCheck::Invalid:
            *result = "no valid signature by the given key(s): the document changed after signing";
            return false;
        default:
            *result = lines.empty() ? "holds no ecdsa-p256-sha256 signature line"
                                    : "no valid signature by the given key(s): another key signed it";
            return false;
    }
}

bool CheckDetachedSignature(const std::string& path, const std::vector<PublicKey>& keys, std::string* result,
                            int threshold) {
    std::string bytes;
    std::string signature_bytes;
    std::string error;
    if (!ReadFileBytes(path, kMaxSignedDocumentBytes, &bytes, &error)) {
        *result = "cannot read it: " + error;
        return false;
    }
    if (!ReadFileBytes(path + ".sig", kSignatureFileMaxBytes, &signature_bytes, &error)) {
        *result = "cannot read " + path + ".sig: " + error;
        return false;
    }
    if (CheckSignatureRule(bytes, signature_bytes, keys, threshold, result)) return true;
    *result = path + ".sig: " + *result;
    return false;
}

}  // namespace qn::tool
