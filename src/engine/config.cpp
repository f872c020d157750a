// The remote configuration document and the local file that remembers the accepted notice version.
#include "engine/records.h"

#include "base/log.h"
#include "base/text.h"
#include "base/values.h"
#include "skin/locale.h"
#include "xml/xml.h"

namespace qn {
namespace {

constexpr char kRootName[] = "rilvane_config";
constexpr char kRootTag[] = "<rilvane_config";

std::wstring WideAttribute(const XmlElement& element, const char* name) {
    return TrimWide(Utf8ToWide(element.Attribute(name, "")));
}

bool IsChildNamed(const XmlElement& element, const char* name) { return EqualsNoCaseAscii(element.name, name); }

// A source's base address: the URL with a trailing '/', then the version folder when there is one.
std::wstring SourceBase(const std::wstring& url, const std::wstring& version) {
    std::wstring source = url;
    if (source.back() != L'/') source += L'/';
    if (!version.empty()) source = UrlJoin(source, version) + L"/";
    return source;
}

// Why a body that is not the configuration was refused.
std::wstring UnexpectedBodyError(const std::string& text) {
    // Case-sensitive on purpose: these are the shapes a misconfigured server really sends.
    const bool html = (text.size() >= 5 && text.find("<html") != std::string::npos) ||
                      (text.size() >= 9 &&
                       (text.find("<!DOCTYPE") != std::string::npos || text.find("<!doctype") != std::string::npos));
    return html ? L"Sunucu XML yerine HTML sayfası döndürdü (dosya yolu yanlış olabilir)."
                : L"varkelrilvane.config.xml beklenen biçimde değil.";
}

bool Digits(const std::string& text, size_t at, size_t count, int* value) {
    int v = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = v;
    return true;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

}  // namespace

bool ParseUtcTime(const std::string& text, int64_t* seconds) {
    // Exactly YYYY-MM-DDTHH:MM:SSZ: one spelling, so an operator's typo cannot turn into another date.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':' || text[16] != ':' || (text[19] != 'Z' && text[19] != 'z'))
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, 0, 4, &year) || !Digits(text, 5, 2, &month) || !Digits(text, 8, 2, &day) ||
        !Digits(text, 11, 2, &hour) || !Digits(text, 14, 2, &minute) || !Digits(text, 17, 2, &second))
        return false;
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59 || second > 59)
        return false;
    *seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

// Not ParseInt64, which stops at 2^47: a publisher may count releases in time stamps.
bool ParseSerial(const std::string& text, int64_t* value) {
    uint64_t v = 0;
    if (text.size() > 19 || !ParseUint64(text, &v) || v > static_cast<uint64_t>(INT64_MAX)) return false;
    *value = static_cast<int64_t>(v);
    return true;
}

bool ParseRemoteConfigText(const std::vector<uint8_t>& body, const std::wstring& remote_config_path,
                           const LocaleTable& locale, RemoteConfig* config, std::wstring* error) {
    const std::string text = NormalizeToUtf8(std::string(body.begin(), body.end()));
    if (text.size() < 15 || text.find(kRootTag) == std::string::npos) {
        *error = UnexpectedBodyError(text);
        return false;
    }
    XmlDocument document;
    std::string xml_error;
    if (!document.Parse(text, &xml_error)) {
        *error = L"XML hatası: " + Utf8ToWide(xml_error);
        return false;
    }
    const XmlElement& root = document.root;
    // The tag anywhere in the text is not enough: a page that merely mentions it (in a comment, in an
    // element of its own) is not the configuration, and its attributes must not steer the update.
    if (root.name != kRootName) {
        *error = UnexpectedBodyError(text);
        return false;
    }
    RemoteConfig parsed;
    parsed.run_path = WideAttribute(root, "run_path");
    parsed.notice_ver = root.AttributeInt("notice_ver", 0);
    parsed.notice_url = WideAttribute(root, "notice_url");
    parsed.notice_width = root.AttributeInt("notice_width", kNoticeWidthDefault);
    parsed.notice_height = root.AttributeInt("notice_height", kNoticeHeightDefault);
    parsed.qn_patcher_url = WideAttribute(root, "qn_patcher_url");
    parsed.qn_patcher_crc32_valid =
        ParseHex32(TrimAscii(root.Attribute("qn_patcher_crc32", "")), &parsed.qn_patcher_crc32);
    parsed.qn_connections = root.AttributeInt("qn_connections", 0);
    parsed.qn_report_url = WideAttribute(root, "qn_report_url");
    const std::string serial = TrimAscii(root.Attribute("qn_serial", ""));
    parsed.qn_serial_valid = serial.empty() || ParseSerial(serial, &parsed.qn_serial);
    parsed.qn_patcher_sha256_known =
        ParseSha256Hex(TrimAscii(root.Attribute("qn_patcher_sha256", "")), &parsed.qn_patcher_sha256);
    const std::string channel = TrimAscii(root.Attribute("qn_channel", ""));
    if (!channel.empty()) parsed.qn_channel = channel;
    const std::string expires = TrimAscii(root.Attribute("qn_expires", ""));
    parsed.qn_expires_set = !expires.empty();
    parsed.qn_expires_valid = expires.empty() || ParseUtcTime(expires, &parsed.qn_expires);
    const std::string patcher_size = TrimAscii(root.Attribute("qn_patcher_size", ""));
    if (!patcher_size.empty()) {
        int64_t size = 0;
        parsed.qn_patcher_size_valid = ParseSerial(patcher_size, &size);
        parsed.qn_patcher_size_known = parsed.qn_patcher_size_valid;
        parsed.qn_patcher_size = static_cast<uint64_t>(size);
    }

    unsigned child_number = 0;
    for (const XmlElement& child : root.children) {
        ++child_number;  // every child counts, so the number matches what the operator sees in the file
        if (!IsChildNamed(child, "foreground_patch")) continue;
        const std::wstring url = WideAttribute(child, "crcpatch_url");
        const std::wstring version = WideAttribute(child, "crcversion");
        if (url.empty()) {
            Log(L"foreground_patch (%u): crcpatch_url bos, atlandi", child_number);
            continue;
        }
        if (parsed.first_source_url.empty()) {
            parsed.first_source_url = url;
            parsed.first_crcversion = version;
        }
        const std::wstring source = SourceBase(url, version);
        bool known = false;
        for (const std::wstring& s : parsed.sources) known = known || s == source;
        if (!known) parsed.sources.push_back(source);
        // The list this configuration was published with; a pin that does not parse must not switch pinning
        // off, so it is remembered and refused by the trust rules.
        const std::string pin = TrimAscii(child.Attribute("qn_list_sha256", ""));
        Sha256Digest pin_digest{};
        if (!pin.empty() && !ParseSha256Hex(pin, &pin_digest)) {
            if (parsed.bad_list_pin.empty()) parsed.bad_list_pin = url;
        } else if (!pin.empty() && !parsed.list_sha256.count(source)) {
            parsed.list_sha256[source] = pin_digest;
        }
        // Mirrors are child elements, which patchers that know none of them pass over.
        for (const XmlElement& mirror : child.children) {
            const std::wstring mirror_url = IsChildNamed(mirror, "mirror") ? WideAttribute(mirror, "url") : L"";
            if (mirror_url.empty()) continue;
            const std::wstring base = SourceBase(mirror_url, version);
            std::vector<std::wstring>& list = parsed.mirrors[source];
            bool repeated = base == source;
            for (const std::wstring& m : list) repeated = repeated || m == base;
            if (!repeated) list.push_back(base);
        }
    }
    if (parsed.sources.empty()) {
        const std::wstring address = remote_config_path.substr(0, remote_config_path.find(L'?'));
        const size_t slash = address.rfind(L'/');
        // Past index 8 the slash belongs to a path, not to "scheme://".
        if (slash != std::wstring::npos && slash > 8) {
            parsed.first_source_url = address.substr(0, slash + 1);
            parsed.sources.push_back(parsed.first_source_url);
        }
        Log(L"foreground_patch yok; config klasoru kullaniliyor: %ls", parsed.first_source_url.c_str());
        if (parsed.sources.empty()) {
            *error = locale.Text("QN_NO_DOWNLOAD_URL");
            return false;
        }
    }
    if (parsed.notice_width < 200 || parsed.notice_width > 4000) parsed.notice_width = kNoticeWidthDefault;
    if (parsed.notice_height < 150 || parsed.notice_height > 3000) parsed.notice_height = kNoticeHeightDefault;
    parsed.loaded = true;

    Log(L"Config: %u kaynak, run_path=%ls notice_ver=%d", static_cast<unsigned>(parsed.sources.size()),
        parsed.run_path.c_str(), parsed.notice_ver);
    for (size_t i = 0; i < parsed.sources.size(); ++i) {
        Log(L"  kaynak %u: %ls", static_cast<unsigned>(i + 1), parsed.sources[i].c_str());
        const auto mirrors = parsed.mirrors.find(parsed.sources[i]);
        if (mirrors == parsed.mirrors.end()) continue;
        for (const std::wstring& mirror : mirrors->second)
            Log(L"  kaynak %u aynasi: %ls", static_cast<unsigned>(i + 1), mirror.c_str());
    }
    *config = std::move(parsed);
    return true;
}

int NoticeVersionFromText(const std::vector<uint8_t>& bytes) {
    XmlDocument document;
    if (!document.Parse(NormalizeToUtf8(std::string(bytes.begin(), bytes.end())), nullptr)) return 0;
    return document.root.AttributeInt("notice_ver", 0);
}

std::string NoticeVersionText(int version) {
    return "<rilvane_config notice_ver='" + std::to_string(version) + "'/>";
}

}  // namespace qn
