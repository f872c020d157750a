// The patcher as quenlor-tool sign-exe signed it, checked the way Windows checks a program before it runs:
// WinVerifyTrust with the Authenticode policy, with the test root in this prefix's own store. A changed byte
// breaks the signature; the program as built carries none. (Wine trusts any chain here, so an untrusted root
// cannot be told apart under it; osslsigncode checks the chain against the root when the tool signs.)
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "support/test_servers.h"

namespace qn {
namespace {

LONG VerifyProgram(const std::wstring& path) {
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data = {};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID policy = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &policy, &data);
    return result;
}

const std::wstring kOut = Utf8ToWide(QN_SIGNED_OUT);

TEST(SignedPatcher, WindowsTrustsItUnchangedOnly) {
    const std::wstring signed_exe = JoinPath(kOut, L"signed.exe");
    const std::wstring tampered_exe = JoinPath(kOut, L"tampered.exe");
    ASSERT_NE(GetFileAttributesW(signed_exe.c_str()), INVALID_FILE_ATTRIBUTES) << "the signing step did not run";

    test::TrustedTestRoot root(JoinPath(kOut, L"root.der"));
    EXPECT_EQ(VerifyProgram(signed_exe), 0) << "the signed patcher";
    EXPECT_EQ(VerifyProgram(tampered_exe), static_cast<LONG>(TRUST_E_BAD_DIGEST)) << "one byte changed";
    EXPECT_EQ(VerifyProgram(Utf8ToWide(QN_UNSIGNED_EXE)), static_cast<LONG>(TRUST_E_NOSIGNATURE)) << "as built";
}

}  // namespace
}  // namespace qn
