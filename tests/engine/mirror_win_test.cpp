// Sources with mirrors against the loopback servers: two nginx folders and the fault server holding the
// same game, one of them dying, holding another version or missing, and all of them down.
#include <gtest/gtest.h>

#include <mutex>

#include "log_capture.h"
#include "server_test.h"

namespace qn {
namespace {

using test::GameFiles;
using test::StartsWithAny;

const GameFiles& MirrorGame() {
    static const GameFiles game = {
        {L"big.pak", test::RandomBytes(2600000, 121)},
        {L"data\\second.bin", test::RandomBytes(1400000, 122)},
        {L"data\\third.txt", test::TextBytes(60000, 123)},
        {L"fourth.idx", test::RecordBytes(500000, 124)},
    };
    return game;
}

class MirrorTest : public test::ServerTest {
public:
    void SetUp() override {
        ServerTest::SetUp();
        h.Settings().segment_mb = 1;
        h.Settings().connections = 4;
        // Retry pauses are recorded and skipped.
        h.pause_hook = [this](uint32_t ms) {
            std::lock_guard<std::mutex> lock(pauses_lock);
            ++pauses;
            return true;
        };
    }
    // One source at `primary` with `mirrors` as child elements, which older patchers pass over.
    void ServeMirrors(const std::wstring& primary, const std::vector<std::wstring>& mirrors) {
        std::string xml = "<rilvane_config run_path='game.exe'><foreground_patch crcpatch_url='" +
                          WideToUtf8(primary) + "'>";
        for (const std::wstring& m : mirrors) xml += "<mirror url='" + WideToUtf8(m) + "'/>";
        xml += "</foreground_patch></rilvane_config>";
        const std::wstring url = Serve(L"cfg.xml", xml);
        if (h.CurrentSettings().remote_config_path != url) h.Settings().remote_config_path = url;
    }
    size_t LzRequests(const std::string& id) {
        size_t count = 0;
        for (const std::string& head : servers.RequestHeads(id))
            count += head.substr(0, head.find("\r\n")).find(".lz") != std::string::npos;
        return count;
    }
    int Pauses() {
        std::lock_guard<std::mutex> lock(pauses_lock);
        return pauses;
    }

    std::mutex pauses_lock;
    int pauses = 0;
};

TEST_F(MirrorTest, DyingMirrorsSegmentsFinishOnTheOtherWithoutSpendingAttempts) {
    ASSERT_TRUE(Publish(L"src", MirrorGame()));
    // The fault server sends every answer slowly and breaks it off after 300 kB, as a server that dies
    // in the middle of a download does; nginx serves the same folder whole.
    const std::wstring dying = FaultUrl(L"chunk=16384;pause_ms=5;cut=300000;id=dying", L"src");
    ServeMirrors(dying, {Url(L"src")});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(MirrorGame());
    const std::vector<std::string> messages = log.Messages();
    EXPECT_TRUE(StartsWithAny(messages, "Ayna bir sure kullanilmayacak: " + WideToUtf8(dying) + "/"));
    EXPECT_FALSE(StartsWithAny(messages, "Tekrar denenecek"));
    EXPECT_EQ(Pauses(), 0);
    // The dying mirror had its share until it failed, then no more: at most one request per connection.
    EXPECT_GE(LzRequests("dying"), 1u);
    EXPECT_LE(LzRequests("dying"), 4u);
    EXPECT_TRUE(TempDownloadFiles().empty());
}

TEST_F(MirrorTest, MirrorWithAnotherVersionIsSetAsideAndTheOthersServe) {
    const GameFiles& game = MirrorGame();
    GameFiles other;
    for (const auto& file : game) other[file.first] = file.second + "longer on the stale mirror";
    ASSERT_TRUE(Publish(L"src", game));
    ASSERT_TRUE(Publish(L"stale", other));
    // The list comes from the first address that answers: the source.
    ServeMirrors(Url(L"src"), {FaultUrl(L"id=stale", L"stale")});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(game);
    EXPECT_TRUE(StartsWithAny(log.Messages(), "Ayna bir sure kullanilmayacak: " +
                                                  WideToUtf8(FaultUrl(L"id=stale", L"stale")) + "/ (dosya boyutu farkli)"));
    EXPECT_GE(LzRequests("stale"), 1u);
    EXPECT_FALSE(StartsWithAny(log.Messages(), "Yeniden indirilecek"));
}

TEST_F(MirrorTest, ListFromAMirrorWhenTheSourceIsDown) {
    ASSERT_TRUE(Publish(L"src", MirrorGame()));
    const std::wstring down = FaultUrl(L"status=503", L"src");
    ServeMirrors(down, {Url(L"src")});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    ExpectFinished();
    ExpectGame(MirrorGame());
    EXPECT_TRUE(log.Contains("Liste aynadan alindi: " + WideToUtf8(Url(L"src")) + "/"));
}

TEST_F(MirrorTest, EveryMirrorDownFailsWithAClearError) {
    ASSERT_TRUE(Publish(L"src", MirrorGame()));
    // No list anywhere.
    ServeMirrors(FaultUrl(L"status=503", L"src"), {Url(L"nowhere")});
    ASSERT_TRUE(h.Run());
    const EngineStatus s = h.engine().GetStatus();
    EXPECT_EQ(s.phase, EnginePhase::Failed);
    EXPECT_EQ(s.phase_text, L"Sunucu ile bağlantı kesildi / arızalı.");
    EXPECT_NE(s.error_text.find(L"(2 adres denendi)"), std::wstring::npos) << WideToUtf8(s.error_text);

    // The list is there, the files nowhere: the run fails once every mirror has failed, not before.
    h.NewEngine();
    ASSERT_TRUE(servers.PutFile(folder + L"\\bare\\crclist", test::ReadTestFile(WwwPath(L"src\\crclist"))));
    ServeMirrors(Url(L"bare"), {FaultUrl(L"status=503;id=down", L"src")});
    test::LogCapture log;
    ASSERT_TRUE(h.Run());
    const EngineStatus failed = h.engine().GetStatus();
    EXPECT_EQ(h.DoneResult(), 0);
    EXPECT_EQ(failed.phase, EnginePhase::Failed);
    EXPECT_EQ(failed.phase_text, L"Dosyanın indirilmesi başarısız oldu.");
    EXPECT_TRUE(StartsWithAny(log.Messages(), "Ayna bir sure kullanilmayacak: "));
    EXPECT_GE(LzRequests("down"), 1u);
    EXPECT_GT(Pauses(), 0);
}

}  // namespace
}  // namespace qn
