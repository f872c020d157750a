// The bandwidth limit in whole runs against nginx on loopback: every connection together stays within it,
// in every stretch of the download and not only on average.
#include <gtest/gtest.h>

#include <vector>

#include "base/format.h"
#include "log_capture.h"
#include "server_test.h"

namespace qn {
namespace {

using test::GameFiles;

struct Sample {
    double ms;
    uint64_t bytes;
};

class BandwidthTest : public test::ServerTest {};

TEST_F(BandwidthTest, EveryStretchOfTheDownloadStaysWithinTheLimit) {
    // Random bytes do not compress: about 3.5 MB go over the line, in 1 MiB segments on four connections.
    const GameFiles game = {{L"a.bin", test::RandomBytes(2000000, 91)}, {L"b.bin", test::RandomBytes(1500000, 92)}};
    ASSERT_TRUE(Publish(L"src", game));
    ServeConfig({Url(L"src")});
    const uint64_t rate = 1536 * 1024;
    h.Settings().segment_mb = 1;
    h.Settings().max_bytes_per_second = rate;
    test::LogCapture log;
    h.messages.clear();
    h.engine().Start();
    std::vector<Sample> samples;
    std::wstring speed_seen;
    for (;;) {
        const bool ended = h.PumpUntilWorkerEnds(10);
        samples.push_back({EngineCore::SteadyMs(), h.core().downloads.Totals().bytes_received});
        const EngineStatus s = h.engine().GetStatus();
        if (s.phase == EnginePhase::Downloading && !s.speed_text.empty()) speed_seen = s.speed_text;
        if (ended) break;
    }
    ExpectFinished();
    ExpectGame(game);
    EXPECT_TRUE(log.Contains("Hiz siniri: " + WideToUtf8(FormatSpeed(static_cast<double>(rate)))));
    // Generous bounds, so a loaded machine cannot fail them: a limiter that lets a segment through at full
    // speed (or ignores the limit) breaks them many times over. Only upper bounds: slowness is no fault here.
    const double slack_bytes = 4 * 65536 + rate * 0.1;
    int windows = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        for (size_t j = i + 1; j < samples.size(); ++j) {
            const double span_ms = samples[j].ms - samples[i].ms;
            if (span_ms < 250) continue;
            ++windows;
            const double allowed = rate * 1.25 * span_ms / 1000 + slack_bytes;
            ASSERT_LE(static_cast<double>(samples[j].bytes - samples[i].bytes), allowed)
                << "between " << samples[i].ms << " and " << samples[j].ms << " ms";
            break;
        }
    }
    EXPECT_GT(windows, 4);
    // The speed line shows what arrives, which is the limit's neighbourhood, never the line's full speed.
    EXPECT_FALSE(speed_seen.empty());
}

}  // namespace
}  // namespace qn
