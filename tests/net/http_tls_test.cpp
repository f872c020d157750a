// HTTPS against nginx with test certificates: a certificate of a root that the Wine prefix's store trusts
// (added by the test, never to the host's store), and one of a root nobody trusts, refused with the text of
// the certificate's problem. (A redirect from https to plain http is in http_request_test.cpp.)

#include <gtest/gtest.h>

#include "http_test_util.h"

namespace qn::test {
namespace {

TEST(HttpTls, TrustedCertificateWorksOthersAreRefused) {
    TestServers& servers = SharedHttpsTestServers();
    ASSERT_TRUE(servers.ok()) << servers.error_utf8();
    ASSERT_TRUE(servers.PutFile(L"tls/a.txt", "over tls"));
    HttpSession session;
    ASSERT_TRUE(session.Open(L"Quenlor/1.0"));
    std::vector<uint8_t> bytes;
    HttpResult result;

    ASSERT_TRUE(HttpGetToMemory(session, servers.https_url() + L"/tls/a.txt", &bytes, &result, nullptr, 100))
        << Narrow(result.message);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "over tls");

    // Wine reports an untrusted root as a secure channel error; Windows as 12175 with the certificate's
    // problem in the status callback (whose text is the invalid-CA one).
    EXPECT_FALSE(HttpGetToMemory(session, servers.untrusted_https_url() + L"/tls/a.txt", &bytes, &result, nullptr, 100));
    EXPECT_TRUE(result.errorCode == 12157 || result.errorCode == 12175) << result.errorCode;
    EXPECT_TRUE(result.message == WinHttpErrorText(12157) || result.message == WinHttpErrorText(12045))
        << Narrow(result.message);
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace qn::test
