#pragma once
// The private key file's bytes without a crypto library: a P-256 key in PEM, as PKCS#8 ("PRIVATE KEY",
// what keygen writes and OpenSSL writes) or SEC1 ("EC PRIVATE KEY", what older OpenSSL commands write).
// The Windows tool signs through the platform's CNG, which reads neither, so the key crosses here; the
// same bytes come out as OpenSSL's PEM_write_PrivateKey gives, so a key file moves between systems as is.

#include <cstdint>
#include <string>

namespace qn::tool {

struct P256PrivateKey {
    uint8_t d[32] = {};   // the secret scalar, big-endian
    uint8_t xy[64] = {};  // the public point, X then Y
    bool has_public = false;
};

// "-----BEGIN PRIVATE KEY-----" ... with the public point, lines of 64 characters.
std::string EncodePrivateKeyPem(const P256PrivateKey& key);
// False (with the reason) for anything but an unencrypted P-256 key in one of the two forms.
bool DecodePrivateKeyPem(const std::string& pem, P256PrivateKey* key, std::string* error);

}  // namespace qn::tool
