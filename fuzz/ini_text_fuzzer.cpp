// Feeds arbitrary bytes (any encoding) to the settings-text reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qn::SettingMap map = qn::ParseIniText(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& item : map) {
        if (qn::IniValue(map, item.first, "") != item.second) __builtin_trap();
    }
    return 0;
}
