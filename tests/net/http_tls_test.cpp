// HTTPS against nginx with test certificates: a certificate of a root that the Wine prefix's store trusts
// (added by the test, never to the host's store), one of a root nobody trusts, and a redirect from https to
// plain http, which a secure request must never follow.

#include <gtest/gtest.h>

#include "http_test_util.h"

namespace qn::test {
namespace {

TEST(HttpTls, TrustedCertificateWorksOthersAreRefused) {
    TestServers& servers = SharedTlsTestServers();
    ASSERT_TRUE(servers.ok()) << servers.error_utf8();
    ASSERT_TRUE(servers.PutFile(L"tls/a.txt", "over tls"));
    HttpSession session;
    ASSERT_TRUE(session.Open(L"Quenlor/1.0"));
    std::vector<uint8_t> bytes;
    HttpResult result;

    ASSERT_TRUE(HttpGetToMemory(session, servers.tls_url() + L"/tls/a.txt", &bytes, &result, nullptr, 100))
        << Narrow(result.message);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "over tls");

    // Wine reports an untrusted root as a secure channel error; Windows as 12175 with the certificate's
    // problem in the status callback (whose text is the invalid-CA one).
    EXPECT_FALSE(HttpGetToMemory(session, servers.untrusted_tls_url() + L"/tls/a.txt", &bytes, &result, nullptr, 100));
    EXPECT_TRUE(result.errorCode == 12157 || result.errorCode == 12175) << result.errorCode;
    EXPECT_TRUE(result.message == WinHttpErrorText(12157) || result.message == WinHttpErrorText(12045))
        << Narrow(result.message);
    EXPECT_TRUE(bytes.empty());

    // The redirect target exists over http, but is never fetched.
    ASSERT_TRUE(servers.PutFile(L"tls/plain.txt", "over http"));
    EXPECT_FALSE(
        HttpGetToMemory(session, servers.tls_url() + L"/__qn_to_http/tls/plain.txt", &bytes, &result, nullptr, 100));
    EXPECT_EQ(result.errorCode, 12156u);
    EXPECT_EQ(result.message, L"Yönlendirme reddedildi (https adresinden http adresine ya da çok fazla yönlendirme)");
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace qn::test
