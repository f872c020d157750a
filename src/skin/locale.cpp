/*
 * Maps ASCII keys to user-visible texts. LoadDefaults fills the map from the built-in table, and
 * LoadXml then lays a package locale file over it, entry by entry. Every lookup first upper-cases
 * the key, so the map only ever holds upper-case keys: the built-in keys are written that way, and
 * LoadXml folds file keys. The free functions choose which locale entry of a SkinPackage to load.
 * They use the language a file declares in its root element, the user's interface language and a
 * fallback language, then fall back to a fixed entry name or the first locale entry in package
 * order.
 */
#include "skin/locale.h"

#include "base/text.h"
#include "skin/package.h"
#include "xml/xml.h"

namespace qn {
namespace {

// One built-in entry; both pointers refer to string literals, so the table needs no ownership or
// cleanup.
struct DefaultText {
    const char* key;
    const wchar_t* text;
};

// The built-in Turkish texts. Every key the program reads has one here, so a skin whose locale file is
// missing, broken or incomplete still shows a sensible text.
const DefaultText kDefaultTexts[] = {
    {"CONFIG_LOADING", L"Yapılandırma yükleniyor..."},
    {"CONFIG_APPYING", L"Yapılandırma uygulanıyor..."},
    {"RILVANE_PATCH", L"Varkel"},
    {"RILVANE_MAIN", L"Hazırlanıyor..."},
    {"RILVANE_SUB", L""},
    {"RILVANE_PATCH_INIT", L"Hazırlanıyor..."},
    {"RILVANE_START", L"Güncelleme başlıyor..."},
    {"RILVANE_STATE_CHECKING", L"Dosyalar kontrol ediliyor..."},
    {"RILVANE_STATE_DOWNLOADING", L"İndiriliyor..."},
    {"RILVANE_STATE_FINISHED", L"Güncelleme tamamlandı!"},
    {"RILVANE_DOWNLOAD_SPEED", L"İndirme Hızı:"},
    {"RILVANE_TOTAL_PROGRESS", L"Toplam Süreç"},
    {"RILVANE_FOREGROUND_PATCH_RUN_GAME", L"Oyun başlatılıyor..."},
    {"RILVANE_NOTICE_TITLE", L"Duyuru"},
    {"RILVANE_NOTICE_ACCEPT", L"Kabul et"},
    {"RILVANE_NOTICE_REFUSE", L"İptal et"},
    {"NOTICE", L"Hata"},
    {"INVALID_CRC_TABLE", L"Sunucu ile bağlantı kesildi / arızalı."},
    {"REMOTE_CONFIG_OPEN_ERROR", L"Konfigürasyon uzaktan açılamadı"},
    {"FAILED_DOWNLOAD_FILE", L"Dosyanın indirilmesi başarısız oldu."},
    {"FAILED_WRITE_FILE", L"Dosya yazılamıyor."},
    {"FAILED_CREATE_FILE", L"Dosya yaratılamıyor."},
    {"ERROR_LZO_DECOMPRESS", L"Veri açılamıyor."},
    {"ERROR_NO_SKIN", L"Düzenleme mevcut değil."},
    {"CREATE_PROCESS_ERROR_2", L"Çalıştırılabilir dosya bulunamıyor"},
    {"ERROR_EXECUTE_PROCESS", L"Program düzgün şekilde çalışmıyor."},
    {"RUN_PATH_EMPTY", L"Program, girilen dosyayı bulamıyor."},
    {"LAUNCH_ERROR_WITH_ADMIN_PRIVILEGES", L"Yamayı yönetici olarak çalıştır."},
    {"INTERNET_OPEN_ERROR", L"İnternet bağlantısı yok (ErrorCode %d)"},
    {"NEW_PATCHER_START", L"Yeni yama başlatılıyor."},
    {"LAUNCHER_IFRAME", L""},
    {"LAUNCHER_NEW_URL", L""},
    {"QN_RETRY", L"Güncelleme tamamlanamadı.\n\n%s\n\nTekrar denemek ister misiniz?"},
    {"QN_GAME_RUNNING", L"Oyun açıkken güncelleme yapılamaz. Lütfen oyunu kapatıp tekrar deneyin."},
    {"QN_FILE_IN_USE", L"Dosya kullanımda, bekleniyor: %s"},
    {"QN_DISK_FULL", L"Diskte yeterli boş alan yok. Gereken: %s"},
    {"QN_WRITING", L"Dosyalar yazılıyor..."},
    {"QN_DELTA_SCANNING", L"%s: değişmeyen bölümler aranıyor..."},
    {"QN_REMAINING", L"Kalan: %s"},
    {"QN_SELF_UPDATE", L"Patcher güncelleniyor..."},
    {"QN_ADMIN_QUESTION",
     L"Oyun klasörüne yazma izni yok.\n\nPatcher yönetici olarak yeniden başlatılsın mı?"},
    {"QN_WRITE_DENIED",
     L"Oyun klasörüne yönetici olarak da yazılamıyor.\n"
     L"Klasör salt okunur olabilir ya da Windows Güvenliği'ndeki \"Denetimli klasör erişimi\" "
     L"bu klasörü engelliyor olabilir."},
    {"QN_CHECK_DETAIL", L"%s / %s dosya"},
    {"QN_UP_TO_DATE", L"Oyun güncel."},
    {"QN_PREVIEW", L"Önizleme"},
    {"QN_CRC_MISMATCH", L"İndirilen dosya doğrulanamadı: %s"},
    {"QN_HTTP_ERROR", L"Sunucu hatası (HTTP %s): %s"},
    {"QN_NET_ERROR", L"Bağlantı hatası: %s"},
    {"QN_INVALID_CONFIG", L"Sunucu yapılandırması geçersiz."},
    {"QN_NO_DOWNLOAD_URL", L"Sunucu yapılandırmasında indirme adresi (crcpatch_url) yok."},
    {"QN_WAIT_GAME", L"Oyun kapanması bekleniyor..."},
    {"QN_NEWS", L"Haberler"},
    {"QN_INUSE_TITLE", L"Dosya kullanımda"},
    {"QN_INUSE_HEAD", L"Güncel dosya kurulamıyor çünkü başka bir program tarafından kullanılıyor."},
    {"QN_INUSE_FILES", L"Dosya:"},
    {"QN_INUSE_PROGRAMS", L"Kullanan program:"},
    {"QN_INUSE_QUESTION",
     L"Sonlandırılmadan güncel dosya kurulamaz ve oyuna giriş yapılamaz.\nSonlandırılsın mı? Kaydedilmemiş veriler kaybolabilir."},
    {"QN_INUSE_SYSTEM",
     L"Bu Windows bileşeni patcher tarafından kapatılamaz. Genellikle birkaç saniye içinde dosyayı bırakır; bırakınca güncelleme kendiliğinden devam eder."},
    {"QN_INUSE_SYSTEM_TAG", L"Windows bileşeni, kapatılamaz"},
    {"QN_INUSE_UNKNOWN",
     L"Dosyayı hangi programın kullandığı tespit edilemedi. Oyunu ve açık olabilecek diğer programları kapatıp tekrar deneyin."},
    {"QN_INUSE_MORE", L"ve %s tane daha"},
    {"QN_INUSE_BTN_CLOSE", L"Sonlandır"},
    {"QN_INUSE_BTN_RETRY", L"Tekrar Dene"},
    {"QN_INUSE_BTN_CANCEL", L"İptal"},
    {"QN_INUSE_CLOSING", L"Program kapatılıyor: %s"},
    {"QN_INUSE_CLOSE_FAILED", L"Şu program sonlandırılamadı: %s"},
    {"QN_INUSE_NEED_ADMIN",
     L"Şu program yönetici olarak çalıştığı için sonlandırmak yönetici izni istiyor: %s"},
    {"QN_INUSE_STOPPED", L"Güncelleme durduruldu: dosya kullanımda."},
    {"QN_FEED_ONLINE", L"Sunucu Çevrimiçi"},
    {"QN_FEED_MAINTENANCE", L"Sunucu Bakımda"},
    {"QN_FEED_OFFLINE", L"Sunucu Çevrimdışı"},
    {"QN_FEED_NO_DATA", L"Sunucu bilgisi alınamadı"},
    {"QN_FEED_PLAYERS", L"%s oyuncu"},
    {"QN_REPAIR_CHECKING", L"Onarım: bütün dosyalar okunuyor..."},
    {"QN_REPAIR_DOWNLOADING", L"Onarım: bozuk dosyalar indiriliyor..."},
    {"QN_REPAIR_DONE", L"Onarım tamamlandı: %s dosya onarıldı."},
    {"QN_PAUSED", L"İndirme duraklatıldı"},
    {"QN_PAUSE_CAPTION", L"Duraklat"},
    {"QN_RESUME_CAPTION", L"Devam Et"},
    {"QN_SIGNATURE_MISSING", L"Güncelleme imzası bulunamadı; güvenlik için güncelleme durduruldu."},
    {"QN_SIGNATURE_BAD",
     L"Güncelleme imzası geçersiz; dosyalar yolda değiştirilmiş olabilir. Güvenlik için güncelleme durduruldu."},
    {"QN_HASH_MISMATCH", L"İndirilen dosya imzalı listeyle uyuşmuyor (SHA-256): %s"},
    {"QN_HASH_MISSING", L"İmzalı listede dosyanın SHA-256 değeri yok: %s"},
    {"QN_ROLLBACK",
     L"Sunucu, daha önce kurulandan eski bir güncelleme gönderdi; güvenlik için güncelleme durduruldu."},
    {"QN_HTTPS_REQUIRED", L"Güvenli olmayan (http) bir adres kullanılamaz; bu patcher yalnızca https kabul ediyor."},
    {"QN_DISK_SPACE",
     L"%s sürücüsünde güncelleme için yeterli boş alan yok.\n\nGereken: %s\nBoş: %s\n\n"
     L"Yer açıp Tekrar Dene'ye basın ya da İptal edin."},
    {"QN_WRONG_CHANNEL",
     L"Sunucu bu patcherın kanalına ait olmayan bir güncelleme gönderdi; güvenlik için güncelleme durduruldu."},
    {"QN_CONFIG_EXPIRED",
     L"Sunucudaki güncelleme bilgisinin süresi dolmuş; güvenlik için güncelleme durduruldu. Daha sonra tekrar "
     L"deneyin."},
    {"QN_LIST_MISMATCH",
     L"Dosya listesi güncelleme bilgisindekiyle aynı değil; güvenlik için güncelleme durduruldu."},
    {"QN_PATCHER_UNAVAILABLE", L"Yeni patcher alınamadı; güncelleme durduruldu. Daha sonra tekrar deneyin."},
    // How numbers are written: each %s takes the number, in the order given; %% is a percent sign.
    {"QN_FMT_DECIMAL", L","},
    {"QN_FMT_BYTES", L"%s B"},
    {"QN_FMT_KB", L"%s KB"},
    {"QN_FMT_MB", L"%s MB"},
    {"QN_FMT_GB", L"%s GB"},
    {"QN_FMT_SPEED", L"%s/sn"},
    {"QN_FMT_SECONDS", L"%s sn"},
    {"QN_FMT_MINUTES", L"%s dk %s sn"},
    {"QN_FMT_HOURS", L"%s sa %s dk"},
    {"QN_FMT_PERCENT", L"%%%s"},
    {"QN_FMT_ERROR_CODE", L"Hata kodu %s"},
    {"QN_FMT_SIZE_OF", L"%s / %s"},
    {"QN_FMT_FILE_PROGRESS", L"%s (%s)"},
    // The buttons of the message boxes, which would otherwise speak the language of Windows.
    {"QN_BTN_OK", L"Tamam"},
    {"QN_BTN_YES", L"Evet"},
    {"QN_BTN_NO", L"Hayır"},
    {"QN_BTN_RETRY", L"Tekrar Dene"},
    {"QN_BTN_CANCEL", L"İptal"},
    {"QN_PREVIEW_NO_START", L"Önizleme modunda oyun başlatılmaz."},
    {"QN_START_FAILED", L"Güncelleme başlatılamadı."},
    // What screen readers say for controls without a caption: QN_ACC_ and the control's id.
    {"QN_ACC_START", L"Oyunu başlat"},
    {"QN_ACC_EXIT", L"Kapat"},
    {"QN_ACC_MINIMIZE", L"Simge durumuna küçült"},
    {"QN_ACC_OPTION", L"Ayarlar"},
    {"QN_ACC_REPAIR", L"Oyun dosyalarını onar"},
    {"QN_ACC_PAUSE", L"İndirmeyi duraklat ya da sürdür"},
    {"QN_ACC_PROGRESS_MAIN", L"Toplam ilerleme"},
    {"QN_ACC_PROGRESS_SUB", L"Dosya ilerlemesi"},
    {"QN_ACC_TEXT_MAIN", L"Durum"},
    {"QN_ACC_TEXT_SUB", L"Ayrıntı"},
    {"QN_ACC_PRESS", L"Bas"},
};

}  // namespace

// Only the 26 ASCII lower-case bytes change, so UTF-8 multibyte sequences pass through untouched.
// For example, "qn_news" becomes "QN_NEWS", while a key holding non-ASCII letters keeps those
// bytes as they are.
std::string ToUpperAscii(const std::string& text) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Works in one pass and copies every character except the backslash of a recognised pair. The
// input a\nb (four characters) yields a, newline, b. The input \t stays as the two characters
// backslash and t, and a backslash at the very end is kept because it has no next character.
std::wstring UnescapeLocaleText(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        // The bounds test stops a trailing backslash from reading past the end.
        if (c == L'\\' && i + 1 < text.size()) {
            const wchar_t next = text[i + 1];
            if (next == L'"' || next == L'\'' || next == L'\\') {
                out.push_back(next);
                ++i;
                continue;
            }
            if (next == L'n') {
                out.push_back(L'\n');
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

// Clearing first means a second call also drops anything an earlier LoadXml added. Calling LoadXml
// before this would lose that file's entries.
void LocaleTable::LoadDefaults() {
    texts_.clear();
    for (const DefaultText& entry : kDefaultTexts) texts_[entry.key] = entry.text;
}

// Meant to run after LoadDefaults: entries from the file replace defaults under the same key, and
// keys the file lacks keep their built-in text. `error` may be null.
bool LocaleTable::LoadXml(const std::string& text_utf8, std::wstring* error) {
    XmlDocument doc;
    std::string reader_error;
    if (!doc.Parse(text_utf8, &reader_error)) {
        if (error != nullptr) *error = Utf8ToWide(reader_error);
        return false;
    }
    // Only direct children of the root named "string" (any case) count; other elements and deeper
    // nesting are ignored.
    for (const XmlElement& child : doc.root.children) {
        if (!EqualsNoCaseAscii(child.name, "string")) continue;
        // The key is trimmed and upper-cased, so key=" qn_news " and key="QN_NEWS" are the same
        // entry. An element without a key attribute, or with a blank one, is skipped.
        const std::string key = ToUpperAscii(TrimAscii(child.Attribute("key", "")));
        if (key.empty()) continue;
        // When a file repeats a key, the later element wins because it overwrites the map slot.
        texts_[key] = UnescapeLocaleText(Utf8ToWide(child.text));
    }
    return true;
}

// An absent key and a key stored with an empty text both give an empty result; TextOr tells the
// two apart.
std::wstring LocaleTable::Text(const std::string& key) const {
    auto it = texts_.find(ToUpperAscii(key));
    return it == texts_.end() ? std::wstring() : it->second;
}

// Unlike Text, an entry present but empty is returned as empty rather than replaced by `fallback`.
std::wstring LocaleTable::TextOr(const std::string& key, const std::wstring& fallback) const {
    auto it = texts_.find(ToUpperAscii(key));
    return it == texts_.end() ? fallback : it->second;
}

// A missing key formats an empty template.
std::wstring LocaleTable::Format(const std::string& key, const std::vector<std::wstring>& args) const {
    return FormatText(Text(key), args);
}

// Lookup uses the trimmed, upper-cased value, but a miss returns the original value untrimmed as
// literal text. " qn_news " resolves to the stored news text, while "Play" misses (no key "PLAY")
// and comes back as L"Play". A blank or whitespace-only value gives an empty text.
std::wstring LocaleTable::Resolve(const std::string& value) const {
    const std::string trimmed = TrimAscii(value);
    if (trimmed.empty()) return std::wstring();
    auto it = texts_.find(ToUpperAscii(trimmed));
    return it != texts_.end() ? it->second : Utf8ToWide(value);
}

// Each NumberStyle field keeps its default only when its key is absent. After LoadDefaults all
// eleven keys are present, so those defaults matter only for a table that skipped it. A locale
// file that sets a key to empty text yields an empty format, because TextOr keeps empty values.
NumberStyle LocaleTable::Numbers() const {
    NumberStyle style;
    style.decimal_separator = TextOr("QN_FMT_DECIMAL", style.decimal_separator);
    style.bytes = TextOr("QN_FMT_BYTES", style.bytes);
    style.kilobytes = TextOr("QN_FMT_KB", style.kilobytes);
    style.megabytes = TextOr("QN_FMT_MB", style.megabytes);
    style.gigabytes = TextOr("QN_FMT_GB", style.gigabytes);
    style.speed = TextOr("QN_FMT_SPEED", style.speed);
    style.seconds = TextOr("QN_FMT_SECONDS", style.seconds);
    style.minutes = TextOr("QN_FMT_MINUTES", style.minutes);
    style.hours = TextOr("QN_FMT_HOURS", style.hours);
    style.percent = TextOr("QN_FMT_PERCENT", style.percent);
    style.error_code = TextOr("QN_FMT_ERROR_CODE", style.error_code);
    return style;
}

// The list comes from the built-in table alone, so keys that only a locale file adds never appear
// here.
std::vector<std::string> BuiltInLocaleKeys() {
    std::vector<std::string> keys;
    for (const DefaultText& entry : kDefaultTexts) keys.push_back(entry.key);
    return keys;
}

// Linear search over the table. Matching works for any input case because the table's keys are all
// upper case.
const wchar_t* BuiltInLocaleText(const std::string& key) {
    const std::string upper = ToUpperAscii(key);
    for (const DefaultText& entry : kDefaultTexts)
        if (upper == entry.key) return entry.text;
    return nullptr;
}

// The file-name part is lower-cased before Find. Find folds again and compares byte for byte, so a
// stored name with upper-case letters can never match this first step.
std::string ChooseLocaleFile(const SkinPackage& package, const std::wstring& language_path) {
    const std::string wanted = ToLowerAscii(WideToUtf8(FileNamePart(language_path)));
    if (!wanted.empty() && package.Find(wanted) != nullptr) return wanted;
    // The fixed entry name comes second, ahead of any other locale entry.
    if (package.Find("rilvanepatch.locale.xml") != nullptr) return "rilvanepatch.locale.xml";
    // Last resort: the first entry in package order whose name ends in .locale.xml in any case.
    // Its stored name is returned as is, which FindStored matches exactly.
    for (const SkinPackageEntry& entry : package.entries)
        if (EndsWithNoCaseAscii(entry.name, ".locale.xml")) return entry.name;
    return std::string();
}

// Text that does not parse gives an empty result. Callers use that to leave the file out of
// language matching.
std::string LocaleFileLanguage(const std::string& text_utf8) {
    XmlDocument doc;
    std::string reader_error;
    if (!doc.Parse(text_utf8, &reader_error)) return std::string();
    std::string language = ToLowerAscii(TrimAscii(doc.root.Attribute("language", "")));
    // Underscores become hyphens so that "en_US" and "en-US" both compare as "en-us".
    for (char& c : language)
        if (c == '_') c = '-';
    // A file without the attribute counts as "tr", so a Turkish interface language can still match
    // it.
    return language.empty() ? std::string("tr") : language;
}

// In the example pt_BR, wanted becomes "pt-br" and primary becomes "pt". With no hyphen, find
// returns npos, substr keeps the whole string, and primary equals wanted.
std::string ChooseLocaleFileForLanguage(const SkinPackage& package, const std::wstring& language_path,
                                        const std::string& ui_language, const std::string& fallback_language) {
    std::string wanted = ToLowerAscii(TrimAscii(ui_language));
    if (wanted.empty()) return ChooseLocaleFile(package, language_path);
    for (char& c : wanted)
        if (c == '_') c = '-';
    // Everything before the first hyphen is the primary language.
    const std::string primary = wanted.substr(0, wanted.find('-'));
    const std::string fallback = ToLowerAscii(TrimAscii(fallback_language));

    std::string whole_match, primary_match, fallback_match;
    for (const SkinPackageEntry& entry : package.entries) {
        if (!EndsWithNoCaseAscii(entry.name, ".locale.xml")) continue;
        const std::string language =
            LocaleFileLanguage(NormalizeToUtf8(std::string(entry.data.begin(), entry.data.end())));
        if (language.empty()) continue;
        // Each of the three slots keeps its first match in package order, so later files declaring
        // the same language are ignored. Every locale entry is parsed here, once per call.
        if (!wanted.empty() && whole_match.empty() && language == wanted) whole_match = entry.name;
        if (!primary.empty() && primary_match.empty() && language == primary) primary_match = entry.name;
        if (!fallback.empty() && fallback_match.empty() && language == fallback) fallback_match = entry.name;
    }
    // A skin with one locale file (the way every skin was made before languages were chosen) has no match
    // and no fallback for a foreign language: it keeps the file it always had.
    if (!whole_match.empty()) return whole_match;
    // The primary match is used only when no file declares the whole tag. A "pt" file is taken for
    // pt-BR only if no "pt-br" file exists.
    if (!primary_match.empty()) return primary_match;
    // The fallback language gets no underscore folding, unlike the interface language.
    if (!fallback_match.empty()) return fallback_match;
    // Reached when nothing matched or no locale entry parsed.
    return ChooseLocaleFile(package, language_path);
}

}  // namespace qn
