// One session shared by several download threads, as the download connections use it.

#include <thread>

#include "http_test_util.h"

namespace qn::test {
namespace {

TEST_F(HttpTest, OneSessionServesSeveralThreadsAtOnce) {
    constexpr uint64_t kFileBytes = 4u << 20;
    constexpr uint64_t kSegmentBytes = 192 * 1024 + 7;  // not a multiple of the receive block
    constexpr int kThreads = 4;
    const std::string file = PatternBytes(0, kFileBytes);
    ASSERT_TRUE(servers().PutFile(L"parallel\\big.bin", file));
    const std::wstring url = servers().nginx_url() + L"/parallel/big.bin";

    struct Outcome {
        int failures = 0;
        int wrong_bytes = 0;
        std::wstring first_message;
    };
    Outcome outcomes[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Thread t takes every fourth segment, so the threads' requests interleave over the whole file.
            for (uint64_t first = t * kSegmentBytes; first < kFileBytes; first += kThreads * kSegmentBytes) {
                uint64_t last = std::min(first + kSegmentBytes, kFileBytes) - 1;
                HttpResult result;
                CollectSink sink;
                if (!HttpGet(session, url, static_cast<int64_t>(first), static_cast<int64_t>(last), &result,
                             &CollectSink::Append, &sink, nullptr, true)) {
                    if (outcomes[t].failures++ == 0) outcomes[t].first_message = result.message;
                    continue;
                }
                if (!result.hasRange || result.rangeFirst != first || result.rangeLast != last ||
                    sink.bytes.compare(0, std::string::npos, file, first, last - first + 1) != 0)
                    outcomes[t].wrong_bytes++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(outcomes[t].failures, 0) << "thread " << t << ": " << Narrow(outcomes[t].first_message);
        EXPECT_EQ(outcomes[t].wrong_bytes, 0) << "thread " << t;
    }
}

}  // namespace
}  // namespace qn::test
