// Feeds arbitrary bytes to the locale file loader, and uses the same bytes as a text template: no
// template may make the substitution read beyond its arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "skin/locale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qn::LocaleTable table;
    table.LoadDefaults();
    std::wstring error;
    const size_t before = table.size();
    if (!table.LoadXml(text, &error)) {
        if (table.size() != before || error.empty()) __builtin_trap();
    }
    const std::wstring wide = qn::Utf8ToWide(text);
    for (size_t count = 0; count <= 2; ++count) {
        const std::vector<std::wstring> args(count, L"arg");
        qn::FormatText(wide, args);
        qn::FormatText(qn::UnescapeLocaleText(wide), args);
    }
    table.Resolve(text);
    return 0;
}
