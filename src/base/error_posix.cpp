#include "base/format.h"

namespace qn {

// The native build has no system message table for Windows codes.
std::wstring Win32ErrorText(uint32_t code) { return L"Hata kodu " + FormatInt64(code); }

}  // namespace qn
