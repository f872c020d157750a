#include "key_file.h"

#include <cstring>
#include <vector>

#include "base/signing.h"
#include "crypto.h"

namespace qn::tool {
namespace {

const uint8_t kEcPublicKeyOid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};        // id-ecPublicKey
const uint8_t kPrime256v1Oid[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};  // prime256v1

// One DER element: its tag and its content.
struct Element {
    uint8_t tag = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Reads DER elements in order from a span; any malformed length stops it for good.
class DerReader {
public:
    DerReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool AtEnd() const { return p_ == end_; }
    bool Next(Element* element) {
        if (end_ - p_ < 2) return false;
        element->tag = *p_++;
        size_t length = *p_++;
        if (length & 0x80) {
            const size_t count = length & 0x7F;
            if (count == 0 || count > 2 || static_cast<size_t>(end_ - p_) < count) return false;
            length = 0;
            for (size_t i = 0; i < count; ++i) length = (length << 8) | *p_++;
        }
        if (static_cast<size_t>(end_ - p_) < length) return false;
        element->data = p_;
        element->size = length;
        p_ += length;
        return true;
    }
    bool Expect(uint8_t tag, Element* element) { return Next(element) && element->tag == tag; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

bool Is(const Element& e, const uint8_t* bytes, size_t size) {
    return e.size == size && std::memcmp(e.data, bytes, size) == 0;
}

bool IsSmallInteger(const Element& e, uint8_t value) { return e.tag == 0x02 && e.size == 1 && e.data[0] == value; }

// ECPrivateKey (SEC1): version 1, the scalar, [0] the curve (optional here), [1] the public point.
bool ReadEcPrivateKey(const uint8_t* data, size_t size, P256PrivateKey* key, std::string* error) {
    DerReader outer(data, size);
    Element sequence, version, secret;
    if (!outer.Expect(0x30, &sequence) || !outer.AtEnd()) {
        *error = "the key is not DER-encoded";
        return false;
    }
    DerReader fields(sequence.data, sequence.size);
    if (!fields.Next(&version) || !IsSmallInteger(version, 1) || !fields.Expect(0x04, &secret) || secret.size != 32) {
        *error = "the key is not an ECDSA P-256 key (make one with quenlor-tool keygen)";
        return false;
    }
    std::memcpy(key->d, secret.data, 32);
    key->has_public = false;
    Element field;
    while (!fields.AtEnd()) {
        if (!fields.Next(&field)) {
            *error = "the key is not DER-encoded";
            return false;
        }
        if (field.tag == 0xA0) {
            DerReader curve(field.data, field.size);
            Element oid;
            if (!curve.Expect(0x06, &oid) || !Is(oid, kPrime256v1Oid, sizeof(kPrime256v1Oid))) {
                *error = "the key is not on the curve P-256 (make one with quenlor-tool keygen)";
                return false;
            }
        } else if (field.tag == 0xA1) {
            DerReader point(field.data, field.size);
            Element bits;
            if (!point.Expect(0x03, &bits) || bits.size != 66 || bits.data[0] != 0 || bits.data[1] != 0x04) {
                *error = "the key's public point is not an uncompressed P-256 point";
                return false;
            }
            std::memcpy(key->xy, bits.data + 2, 64);
            key->has_public = true;
        }
    }
    return true;
}

std::string PemBody(const std::string& pem, const std::string& label, bool* found) {
    const std::string begin = "-----BEGIN " + label + "-----";
    const std::string end = "-----END " + label + "-----";
    const size_t start = pem.find(begin);
    *found = start != std::string::npos;
    if (!*found) return "";
    const size_t stop = pem.find(end, start);
    if (stop == std::string::npos) return "";
    std::string text;
    for (size_t i = start + begin.size(); i < stop; ++i) {
        const char c = pem[i];
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') text.push_back(c);
    }
    return text;
}

}  // namespace

std::string EncodePrivateKeyPem(const P256PrivateKey& key) {
    // The fixed layout OpenSSL writes for a P-256 key: PrivateKeyInfo { 0, { ecPublicKey, prime256v1 },
    // OCTET STRING { ECPrivateKey { 1, d, [1] BIT STRING { 04 X Y } } } }.
    std::vector<uint8_t> der = {0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07};
    der.insert(der.end(), kEcPublicKeyOid, kEcPublicKeyOid + sizeof(kEcPublicKeyOid));
    der.insert(der.end(), {0x06, 0x08});
    der.insert(der.end(), kPrime256v1Oid, kPrime256v1Oid + sizeof(kPrime256v1Oid));
    der.insert(der.end(), {0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20});
    der.insert(der.end(), key.d, key.d + 32);
    der.insert(der.end(), {0xA1, 0x44, 0x03, 0x42, 0x00, 0x04});
    der.insert(der.end(), key.xy, key.xy + 64);
    const std::string body = Base64Encode(der.data(), der.size());
    std::string pem = "-----BEGIN PRIVATE KEY-----\n";
    for (size_t i = 0; i < body.size(); i += 64) pem += body.substr(i, 64) + "\n";
    return pem + "-----END PRIVATE KEY-----\n";
}

bool DecodePrivateKeyPem(const std::string& pem, P256PrivateKey* key, std::string* error) {
    bool pkcs8 = false, sec1 = false;
    std::string text = PemBody(pem, "PRIVATE KEY", &pkcs8);
    if (!pkcs8) text = PemBody(pem, "EC PRIVATE KEY", &sec1);
    if (!pkcs8 && !sec1) {
        *error = pem.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos
                     ? "the key is encrypted; this tool reads unencrypted keys (openssl pkey -in KEY -out PLAIN)"
                     : "not a PEM private key (expected the file that quenlor-tool keygen wrote)";
        return false;
    }
    std::vector<uint8_t> der;
    if (!qn::Base64Decode(text, &der) || der.empty()) {
        *error = "not a PEM private key (its base64 is damaged)";
        return false;
    }
    P256PrivateKey parsed;
    if (sec1) {
        if (!ReadEcPrivateKey(der.data(), der.size(), &parsed, error)) return false;
    } else {
        DerReader outer(der.data(), der.size());
        Element info, version, algorithm, inner;
        if (!outer.Expect(0x30, &info) || !outer.AtEnd()) {
            *error = "the key is not DER-encoded";
            return false;
        }
        DerReader fields(info.data, info.size);
        if (!fields.Next(&version) || !IsSmallInteger(version, 0) || !fields.Expect(0x30, &algorithm) ||
            !fields.Expect(0x04, &inner)) {
            *error = "the key is not a PKCS#8 private key";
            return false;
        }
        DerReader ids(algorithm.data, algorithm.size);
        Element type, curve;
        if (!ids.Expect(0x06, &type) || !Is(type, kEcPublicKeyOid, sizeof(kEcPublicKeyOid)) ||
            !ids.Expect(0x06, &curve) || !Is(curve, kPrime256v1Oid, sizeof(kPrime256v1Oid))) {
            *error = "the key is not an ECDSA P-256 key (make one with quenlor-tool keygen)";
            return false;
        }
        if (!ReadEcPrivateKey(inner.data, inner.size, &parsed, error)) return false;
    }
    if (!parsed.has_public) {
        *error = "the key file lacks its public point (write it again with openssl pkey -in KEY -out KEY2)";
        return false;
    }
    std::array<uint8_t, 64> point;
    std::memcpy(point.data(), parsed.xy, 64);
    if (!qn::IsPointOnP256(point)) {
        *error = "the key's public point is not on the curve P-256";
        return false;
    }
    *key = parsed;
    return true;
}

}  // namespace qn::tool
