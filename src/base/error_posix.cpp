#include "base/format.h"

namespace qn {

// The native build has no system message table for Windows codes.
std::wstring Win32ErrorText(uint32_t code, const NumberStyle& style) {
    return FormatText(style.error_code, {FormatInt64(code)});
}

}  // namespace qn
