// The whole skin load (settings, url file, locale file, layout and the picture headers) on arbitrary
// packages. The input is a text of entries, each starting with a line "@@name" and holding the bytes up
// to the next such line, so seeds are readable skin folders and mutations reach every file. Whatever loads
// must be self-consistent, and a second load of the same package must give the same skin.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "skin/package.h"
#include "skin/skin.h"

namespace {

void Check(bool condition) {
    if (!condition) __builtin_trap();
}

std::vector<qn::SkinPackageEntry> SplitEntries(const std::string& text) {
    std::vector<qn::SkinPackageEntry> entries;
    size_t start = text.compare(0, 2, "@@") == 0 ? 0 : text.find("\n@@");
    if (start != 0 && start != std::string::npos) ++start;
    while (start != std::string::npos && entries.size() < 64) {
        size_t end = text.find("\n@@", start);
        const std::string chunk = text.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
        const size_t name_end = chunk.find('\n');
        qn::SkinPackageEntry entry;
        entry.name = chunk.substr(0, name_end);
        if (name_end != std::string::npos) entry.data.assign(chunk.begin() + name_end + 1, chunk.end());
        entries.push_back(std::move(entry));
        start = end == std::string::npos ? end : end + 1;
    }
    return entries;
}

bool Owned(const qn::Skin& skin, const qn::SkinImage* picture) {
    if (picture == nullptr) return true;
    for (const auto& named : skin.images)
        if (&named.second == picture) return picture->width >= 1 && picture->height >= 1;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qn::SkinPackage package;
    package.entries = SplitEntries(std::string(reinterpret_cast<const char*>(data), size));

    qn::Skin skin;
    std::wstring error;
    const bool loaded = skin.Load(package, &error);
    if (!loaded) {
        Check(!error.empty());
    } else {
        Check(skin.background != nullptr && Owned(skin, skin.background));
        Check(skin.background_width == skin.background->width && skin.background_height == skin.background->height);
        Check(skin.background_width >= 1 && skin.background_width <= 8192);
        for (const qn::SkinControl& control : skin.controls) {
            Check(Owned(skin, control.image_up) && Owned(skin, control.image_over) &&
                  Owned(skin, control.image_down) && Owned(skin, control.image_disabled));
            Check(Owned(skin, control.gauge_full) && Owned(skin, control.gauge_empty));
            Check(control.font_size >= 6 && control.font_size <= 96);
        }
        Check(skin.settings.connections >= 1 && skin.settings.connections <= 8);
        Check(skin.settings.segment_mb >= 1 && skin.settings.segment_mb <= 64);
    }

    // A reload starts from scratch.
    std::wstring again_error;
    Check(skin.Load(package, &again_error) == loaded);
    Check(again_error == error);

    // Whatever the package holds survives the package format.
    const std::vector<uint8_t> image = qn::SerializeSkinPackage(package.entries);
    if (!image.empty()) {
        qn::SkinPackage parsed;
        std::wstring parse_error;
        Check(parsed.Parse(image.data(), image.size(), &parse_error));
        Check(parsed.entries.size() == package.entries.size());
        for (size_t i = 0; i < parsed.entries.size(); ++i)
            Check(parsed.entries[i].name == package.entries[i].name && parsed.entries[i].data == package.entries[i].data);
    }
    return 0;
}
