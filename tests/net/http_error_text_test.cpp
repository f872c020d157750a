// Texts for WinHTTP and system error codes.

#include <gtest/gtest.h>

#include "net/http.h"

namespace qn {
namespace {

TEST(WinHttpErrorTextTest, KnownCodes) {
    struct Case {
        uint32_t code;
        const wchar_t* text;
    };
    const Case cases[] = {
        {12002, L"Zaman aşımı (sunucu yanıt vermiyor)"},
        {10060, L"Zaman aşımı (sunucu yanıt vermiyor)"},
        {12005, L"Geçersiz adres"},
        {12006, L"Geçersiz adres"},
        {12007, L"Sunucu adı çözülemedi (internet bağlantınızı kontrol edin)"},
        {12017, L"İptal edildi"},
        {12029, L"Sunucuya bağlanılamadı"},
        {12030, L"Bağlantı koptu"},
        {12032, L"İstek yeniden gönderilmeli"},
        {12152, L"Sunucu geçersiz yanıt verdi"},
        {12175, L"Güvenli bağlantı kurulamadı (Windows 7'de TLS 1.2 güncellemesi KB3140245 gerekebilir)"},
    };
    for (const Case& c : cases) EXPECT_EQ(WinHttpErrorText(c.code), c.text) << c.code;
}

TEST(WinHttpErrorTextTest, OtherCodesUseTheSystemTextAndTheCode) {
    // No message table knows this code.
    EXPECT_EQ(WinHttpErrorText(0x2FFFFFFFu), L"Ağ hatası (805306367)");
    // A system code: the system's own text, trimmed of its line break, then the code.
    std::wstring access_denied = WinHttpErrorText(5);
    ASSERT_GT(access_denied.size(), 4u);
    EXPECT_EQ(access_denied.substr(access_denied.size() - 4), L" (5)");
    EXPECT_EQ(access_denied.find(L"Ağ hatası"), std::wstring::npos);
    EXPECT_EQ(access_denied.find_first_of(L"\r\n"), std::wstring::npos);
    EXPECT_NE(access_denied[0], L' ');
}

}  // namespace
}  // namespace qn
