// The key and signature texts, shared by every build; the hashing and ECDSA underneath are per system
// (crypto_openssl.cpp, crypto_cng_win.cpp).
#include "crypto.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "base/signing.h"
#include "base/text.h"
#include "files.h"

namespace qn::tool {
namespace {

bool IsSpaceOrComma(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ','; }

}  // namespace

std::string Sha256Hex(const void* data, size_t length) {
    Sha256 sha;
    sha.Update(data, length);
    return sha.FinishHex();
}

std::string Sha256::FinishHex() {
    uint8_t digest[32];
    Finish(digest);
    return HexText(digest, 32);
}

std::string PublicKey::Text() const { return std::string(kPublicKeyPrefix) + Base64Encode(xy, 64); }

std::string PublicKey::Id() const {
    uint8_t digest[32];
    Sha256 sha;
    sha.Update(xy, 64);
    sha.Finish(digest);
    return HexText(digest, 8);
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
    std::array<uint8_t, 64> point;
    std::memcpy(point.data(), bytes.data(), 64);
    if (!qn::IsPointOnP256(point)) {
        *error = "the public key text is not a point on the P-256 curve";
        return false;
    }
    *key = parsed;
    return true;
}

bool SigningKey::SignatureLine(const void* data, size_t length, std::string* line, std::string* error) const {
    uint8_t signature[64];
    if (!Sign(data, length, signature, error)) return false;
    *line = std::string(kSignatureAlgorithm) + " " + public_key_.Id() + " " + Base64Encode(signature, 64);
    return true;
}

bool ReadSignatureLines(const std::string& bytes, std::vector<SignatureFileLine>* lines, std::string* error) {
    if (!IsValidUtf8(bytes.data(), bytes.size())) {
        lines->clear();
        *error = "not UTF-8 text";
        return false;
    }
    switch (ReadSignatureFileLines(std::vector<uint8_t>(bytes.begin(), bytes.end()), lines)) {
        case SignatureFileFault::None: return true;
        case SignatureFileFault::TooLarge: *error = "larger than 16 KiB"; break;
        case SignatureFileFault::NoVersionLine:
            *error = "the first line is not \"" + std::string(kSignatureVersionLine) + "\"";
            break;
        default: *error = "empty (no \"" + std::string(kSignatureVersionLine) + "\" line)"; break;
    }
    return false;
}

std::vector<std::string> OtherKeysLines(const std::vector<SignatureFileLine>& lines, const std::string& skip_key_id) {
    std::vector<std::string> kept;
    for (const SignatureFileLine& line : lines)
        if (line.well_formed && HexText(line.signature.key_id.data(), line.signature.key_id.size()) != skip_key_id)
            kept.push_back(line.text);
    return kept;
}

std::string FormatSignatureFile(const std::vector<std::string>& lines) {
    std::string out = std::string(kSignatureVersionLine) + "\n";
    for (const std::string& line : lines) out += line + "\n";
    return out;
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
    if (OthersMayRead(path))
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
        std::vector<SignatureFileLine> readable;
        std::string error;
        if (!ReadSignatureLines(signature_bytes, &readable, &error))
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
