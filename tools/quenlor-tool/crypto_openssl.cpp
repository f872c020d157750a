// Hashing, key generation and ECDSA on OpenSSL's libcrypto (the Linux tool).
#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>

#include "base/signing.h"

namespace qn::tool {
namespace {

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

}  // namespace qn::tool
