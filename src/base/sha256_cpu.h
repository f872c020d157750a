#pragma once
// SHA-256 on the processor's SHA extensions (x86, 32 and 64 bit). base/crypto.h prefers it when the processor
// has them and uses the platform's CNG otherwise: every downloaded file is hashed on its decoding pass, and
// some CNG implementations (Wine's among them) reach less than a tenth of the speed of these instructions.

#include <cstddef>
#include <cstdint>

#include "base/signing.h"

namespace qn {

// True when the processor has the SHA extensions with SSSE3 and SSE4.1; always false on other machines.
bool CpuHasSha256Instructions();

// A streaming SHA-256. Create one only when CpuHasSha256Instructions() is true.
class Sha256Cpu {
public:
    Sha256Cpu();
    void Update(const void* data, size_t length);
    // The digest of everything passed to Update; call once.
    Sha256Digest Finish();

private:
    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t length_bytes_ = 0;
};

}  // namespace qn
