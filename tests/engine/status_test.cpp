// The status the window shows: its named updates, Fail, and the download progress texts.
#include "engine/status.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "log_capture.h"
#include "skin/locale.h"

namespace qn {
namespace {

// A status in the middle of a download, with every line filled.
void FillDownloadLines(StatusBoard* status) {
    status->SetPhase(EnginePhase::Downloading, L"İndiriliyor...");
    DownloadProgressView view;
    view.total_progress = 0.5f;
    view.has_current = true;
    view.file_progress = 0.25f;
    view.detail_text = L"a.bin";
    view.speed_text = L"1 MB/sn";
    view.remaining_text = L"5 sn";
    view.size_text = L"1 MB / 2 MB";
    status->ApplyDownloadProgress(view);
}

TEST(EngineStatus, FailKeepsTheFirstLineAsTitle) {
    struct Case {
        const char* name;
        std::wstring message;
        std::wstring phase_text;
    };
    const Case cases[] = {
        {"one line", L"Tek satır", L"Tek satır"},
        {"two lines", L"Başlık\nayrıntı: C:\\x", L"Başlık"},
        {"leading line feed", L"\nayrıntı", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StatusBoard status;
        test::LogCapture log;
        FillDownloadLines(&status);
        status.StopByUser();
        const int before = status.Snapshot().revision;
        EXPECT_FALSE(status.Fail(c.message));
        const EngineStatus s = status.Snapshot();
        EXPECT_EQ(s.phase, EnginePhase::Failed);
        EXPECT_EQ(s.phase_text, c.phase_text);
        EXPECT_EQ(s.error_text, c.message);
        EXPECT_TRUE(s.detail_text.empty());
        EXPECT_TRUE(s.speed_text.empty());
        EXPECT_TRUE(s.remaining_text.empty());
        EXPECT_EQ(s.size_text, L"1 MB / 2 MB");
        EXPECT_EQ(s.total_progress, 0.5f);
        EXPECT_EQ(s.file_progress, 0.25f);
        EXPECT_TRUE(s.stopped_by_user);
        EXPECT_GT(s.revision, before);
        EXPECT_TRUE(log.Contains("HATA: " + WideToUtf8(c.message).substr(0, WideToUtf8(c.message).find('\n'))));
    }
}

TEST(EngineStatus, PhaseOverrideAndANewStart) {
    StatusBoard status;
    FillDownloadLines(&status);
    status.SetPhase(EnginePhase::Checking, L"Kontrol");
    EngineStatus s = status.Snapshot();
    EXPECT_EQ(s.phase, EnginePhase::Checking);
    EXPECT_EQ(s.phase_text, L"Kontrol");
    EXPECT_TRUE(s.detail_text.empty());
    EXPECT_TRUE(s.size_text.empty());
    EXPECT_EQ(s.total_progress, 0.0f);

    status.SetOverride(L"Dosya kullanımda, bekleniyor: a.bin");
    EXPECT_EQ(status.Snapshot().detail_text, L"Dosya kullanımda, bekleniyor: a.bin");
    // While it lasts the override is the detail line of every progress update.
    DownloadProgressView view;
    view.has_current = true;
    view.detail_text = L"b.bin (%10)";
    status.ApplyDownloadProgress(view);
    EXPECT_EQ(status.Snapshot().detail_text, L"Dosya kullanımda, bekleniyor: a.bin");
    const int revision = status.Snapshot().revision;
    status.SetOverride(L"");
    s = status.Snapshot();
    EXPECT_EQ(s.detail_text, L"Dosya kullanımda, bekleniyor: a.bin");  // ending an override leaves the line
    EXPECT_GT(s.revision, revision);
    EXPECT_TRUE(status.Override().empty());
    status.ApplyDownloadProgress(view);
    EXPECT_EQ(status.Snapshot().detail_text, L"b.bin (%10)");

    // A failure shown after the user stopped says so, until a new run starts.
    status.StopByUser();
    status.SetOverride(L"kapatılıyor");
    status.Fail(L"Durduruldu");
    EXPECT_TRUE(status.Snapshot().stopped_by_user);
    status.ClearForStart();
    s = status.Snapshot();
    EXPECT_FALSE(s.stopped_by_user);
    EXPECT_FALSE(status.StoppedByUser());
    EXPECT_TRUE(s.error_text.empty());
    EXPECT_TRUE(status.Override().empty());
    EXPECT_EQ(s.phase, EnginePhase::Failed);  // the last run's end stays on screen until the next one moves on
}

TEST(EngineStatus, FinishKeepsTheSizes) {
    StatusBoard status;
    FillDownloadLines(&status);
    status.Finish(L"Güncelleme tamamlandı!", L"Oyun güncel.");
    const EngineStatus s = status.Snapshot();
    EXPECT_EQ(s.phase, EnginePhase::Finished);
    EXPECT_EQ(s.phase_text, L"Güncelleme tamamlandı!");
    EXPECT_EQ(s.detail_text, L"Oyun güncel.");
    EXPECT_TRUE(s.speed_text.empty());
    EXPECT_TRUE(s.remaining_text.empty());
    EXPECT_EQ(s.size_text, L"1 MB / 2 MB");
    EXPECT_EQ(s.total_progress, 1.0f);
    EXPECT_EQ(s.file_progress, 1.0f);
}

DownloadJob Job(const wchar_t* path, uint64_t size) {
    DownloadJob j;
    j.path = path;
    j.size = size;
    return j;
}

TEST(DownloadProgress, WeightsTextsAndSamples) {
    LocaleTable locale;
    locale.LoadDefaults();
    DownloadState downloads(nullptr);
    downloads.Begin({Job(L"done.bin", 1000), Job(L"half.bin", 2000), Job(L"empty.bin", 0), Job(L"late.bin", 999)});
    // done.bin: placed from a one-segment download; half.bin: 500 of 1000 compressed bytes; late.bin: 10 of 100.
    ASSERT_TRUE(downloads.WholeFileArrived(0, 500));
    downloads.JobDone(0);
    downloads.BeginFirstRequest(1);
    downloads.AddReceived(1, 500);
    ASSERT_FALSE(downloads.FirstSegmentArrived(1, 1000, 500));
    downloads.BeginFirstRequest(3);
    downloads.AddReceived(3, 10);
    ASSERT_FALSE(downloads.FirstSegmentArrived(3, 100, 10));

    ProgressMeter meter;
    StatusBoard status;
    status.ApplyDownloadProgress(meter.Update(downloads.Totals(), 100000, locale));
    EngineStatus s = status.Snapshot();
    // done: 1000 + 0.5 * 2000 * 0.98 + 0.1 * 999 * 0.98 = 2077.902; total: 1000 + 2000 + 1 + 999 = 4000.
    EXPECT_FLOAT_EQ(s.total_progress, 2077.902f / 4000.0f);
    // The detail line shows the file that received bytes last: late.bin, 10 of its 100 compressed bytes.
    EXPECT_FLOAT_EQ(s.file_progress, 0.1f);
    EXPECT_EQ(s.detail_text, L"late.bin (%10)");
    EXPECT_EQ(s.size_text, L"2,0 KB / 3,9 KB");
    // One sample each: neither speed nor remaining time can be told yet.
    EXPECT_EQ(s.speed_text, L"");
    EXPECT_EQ(s.remaining_text, L"");

    downloads.BeginWriting(1);
    status.ApplyDownloadProgress(meter.Update(downloads.Totals(), 100100, locale));
    s = status.Snapshot();
    EXPECT_EQ(s.detail_text, L"half.bin - Dosyalar yazılıyor...");
    EXPECT_EQ(s.file_progress, 1.0f);
    status.SetOverride(L"Dosya kullanımda, bekleniyor: half.bin");
    status.ApplyDownloadProgress(meter.Update(downloads.Totals(), 100200, locale));
    EXPECT_EQ(status.Snapshot().detail_text, L"Dosya kullanımda, bekleniyor: half.bin");
}

TEST(DownloadProgress, SpeedOverFourSecondsRemainingOverEight) {
    LocaleTable locale;
    locale.LoadDefaults();
    DownloadState downloads(nullptr);
    downloads.Begin({Job(L"a.bin", 10000)});
    downloads.BeginFirstRequest(0);
    ASSERT_FALSE(downloads.FirstSegmentArrived(0, 10000, 5000));
    ProgressMeter meter;
    // Samples older than the windows are dropped, but never below two.
    EXPECT_TRUE(meter.Update(downloads.Totals(), 1000, locale).speed_text.empty());
    EXPECT_EQ(meter.SpeedSamples(), 1u);
    DownloadProgressView view = meter.Update(downloads.Totals(), 1400, locale);
    EXPECT_TRUE(view.speed_text.empty());  // not half a second yet
    EXPECT_TRUE(view.remaining_text.empty());
    // 1000 compressed bytes (a tenth of the file) arrive within two seconds of the first sample.
    downloads.AddReceived(0, 1000);
    view = meter.Update(downloads.Totals(), 3000, locale);
    EXPECT_EQ(view.speed_text, FormatSpeed(500.0));
    EXPECT_EQ(meter.SpeedSamples(), 3u);
    // Ten seconds later the samples of 1000 and 1400 ms are out of both windows; two always stay.
    view = meter.Update(downloads.Totals(), 13000, locale);
    EXPECT_EQ(meter.SpeedSamples(), 2u);
    EXPECT_EQ(meter.DoneSamples(), 2u);
    EXPECT_EQ(view.speed_text, L"");  // nothing arrived between 3 s and 13 s
    EXPECT_EQ(view.remaining_text, L"");
}

}  // namespace
}  // namespace qn
