// The update report against a loopback collector (the fault server keeps every POST body it gets): sent once
// per run with every field when the skin allows it and the configuration names an address, else never.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "server_test.h"

namespace qn::test {
namespace {

class ReportTest : public ServerTest {
protected:
    // The bodies the collector kept under `id`, waiting up to `wait_ms` for the first.
    std::vector<std::string> Bodies(const std::string& id, DWORD wait_ms) {
        const ULONGLONG deadline = GetTickCount64() + wait_ms;
        std::vector<std::string> bodies = servers.RequestHeads(id + ".body");
        while (bodies.empty() && GetTickCount64() < deadline) {
            Sleep(20);
            bodies = servers.RequestHeads(id + ".body");
        }
        for (std::string& body : bodies) body.resize(body.size() - 4);  // the collector's blank line
        return bodies;
    }
};

// The document with its "seconds" value taken out (the one field a test cannot know), and that value.
std::string WithoutSeconds(const std::string& body, std::string* seconds) {
    const std::string key = "\"seconds\":";
    const size_t at = body.find(key);
    if (at == std::string::npos) return body;
    const size_t end = body.find(',', at);
    *seconds = body.substr(at + key.size(), end - at - key.size());
    return body.substr(0, at + key.size()) + body.substr(end);
}

TEST_F(ReportTest, SentOnceWithEveryFieldAndNeverWithoutTheSetting) {
    const GameFiles game = {{L"a.bin", RandomBytes(300000, 401)}, {L"b.txt", TextBytes(5000, 402)}};
    ASSERT_TRUE(Publish(L"src", game));
    const uint64_t lz_bytes = [&] {
        uint64_t total = 0;
        for (const wchar_t* name : {L"src\\a.bin.lz", L"src\\b.txt.lz"}) total += ReadTestFile(WwwPath(name)).size();
        return total;
    }();
    struct Case {
        const char* name;
        bool skin_allows;
        bool address;
        bool broken_source;  // the file list is missing: the run fails
        std::string expected;  // without the seconds; empty: nothing may arrive
    };
    const std::string tail = ",\"files_listed\":2,\"files_to_update\":2,\"files_updated\":2}";
    const Case cases[] = {
        {"update", true, true, false,
         "{\"format\":1,\"patcher_version\":\"\",\"outcome\":\"success\",\"failure_key\":\"\",\"stage\":\"finish\","
         "\"repair\":false,\"bytes_downloaded\":" + std::to_string(lz_bytes) +
             ",\"bytes_saved_by_delta\":0,\"seconds\":" + tail},
        {"failed run", true, true, true,
         "{\"format\":1,\"patcher_version\":\"\",\"outcome\":\"failure\",\"failure_key\":\"INVALID_CRC_TABLE\","
         "\"stage\":\"file_lists\",\"repair\":false,\"bytes_downloaded\":0,\"bytes_saved_by_delta\":0,\"seconds\":"
         ",\"files_listed\":0,\"files_to_update\":0,\"files_updated\":0}"},
        {"the skin does not allow it", false, true, false, ""},
        {"no address in the configuration", true, false, false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "report" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n);
        h.NewEngine();
        DeleteFileW(JoinPath(h.game.path(), L"a.bin").c_str());
        DeleteFileW(JoinPath(h.game.path(), L"b.txt").c_str());
        DeleteFileW(JoinPath(h.temp_dir(), L"Quenlor.cache").c_str());
        h.Settings().update_report = c.skin_allows;
        const std::wstring collector = FaultUrl(L"id=" + Utf8ToWide(id), L"collect");
        ServeConfig({Url(c.broken_source ? L"missing" : L"src")},
                    c.address ? " qn_report_url='" + WideToUtf8(collector) + "'" : "");
        ASSERT_TRUE(h.Run(60000));
        EXPECT_EQ(h.DoneResult(), c.broken_source ? 0 : 1);
        if (c.expected.empty()) {
            h.NewEngine();  // waits for a report that might be on its way
            EXPECT_TRUE(Bodies(id, 0).empty());
            continue;
        }
        const std::vector<std::string> first = Bodies(id, 10000);
        ASSERT_EQ(first.size(), 1u);
        std::string seconds;
        EXPECT_EQ(WithoutSeconds(first[0], &seconds), c.expected);
        EXPECT_FALSE(seconds.empty());
        EXPECT_EQ(seconds.find_first_not_of("0123456789."), std::string::npos) << seconds;
        // Once: nothing more comes, also not when the engine shuts down.
        h.NewEngine();
        EXPECT_EQ(Bodies(id, 0).size(), 1u);
        const std::vector<std::string> heads = servers.RequestHeads(id);
        ASSERT_EQ(heads.size(), 1u);
        EXPECT_EQ(heads[0].rfind("POST /o/", 0), 0u) << heads[0];
        EXPECT_NE(heads[0].find("Content-Type: application/json\r\n"), std::string::npos) << heads[0];
        EXPECT_NE(heads[0].find("Content-Length: " + std::to_string(first[0].size()) + "\r\n"), std::string::npos)
            << heads[0];
    }
}

}  // namespace
}  // namespace qn::test
