// The remote configuration from arbitrary bytes: never a crash; an accepted document is a rilvane_config
// document and has a source and notice sizes inside their ranges.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/text.h"
#include "engine/records.h"
#include "skin/locale.h"
#include "xml/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qn::LocaleTable* locale = [] {
        auto* table = new qn::LocaleTable();
        table->LoadDefaults();
        return table;
    }();
    qn::RemoteConfig config;
    std::wstring error;
    if (qn::ParseRemoteConfigText(std::vector<uint8_t>(data, data + size), L"http://host/dir/cfg.xml", *locale,
                                  &config, &error)) {
        if (config.sources.empty() || !config.loaded) std::abort();
        if (config.notice_width < 200 || config.notice_width > 4000) std::abort();
        if (config.notice_height < 150 || config.notice_height > 3000) std::abort();
        qn::XmlDocument document;
        if (!document.Parse(qn::NormalizeToUtf8(std::string(data, data + size)), nullptr) ||
            document.root.name != "rilvane_config")
            std::abort();
    } else if (error.empty() || config.loaded) {
        std::abort();
    }
    qn::NoticeVersionFromText(std::vector<uint8_t>(data, data + size));
    return 0;
}
