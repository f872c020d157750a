// The download phase's state on its own: which task a connection gets, retries and the first failure,
// refetches, the order of segments, and the resume state text that goes with every change.
#include "engine/downloads.h"
#include "engine/streamfeed.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace qn {
namespace {

const auto kSource = std::make_shared<const std::wstring>(L"http://127.0.0.1/");
// The phase's folders: the game, the temp folder and a separate one for the decoded files.
const JobPlaces kPlaces{L"G:", L"T:", L"O:", L"T:\\Quenlor.exe.new"};

DownloadJob Job(const wchar_t* path, uint32_t crc32 = 0x00abcdef, uint64_t size = 5000) {
    DownloadJob j;
    j.path = path;
    j.url_path = std::string(path, path + wcslen(path));  // the tests' paths are plain ASCII
    j.source_url = kSource;
    j.crc32 = crc32;
    j.size = size;
    return j;
}

// Takes every task that may start at `now`, in order, as (job, segment).
std::vector<std::pair<int, int>> TakeAll(DownloadState* state, uint64_t now) {
    std::vector<std::pair<int, int>> taken;
    TransferTask task;
    while (state->TakeTask(now, &task) == TakeResult::Task) taken.emplace_back(task.job, task.segment);
    return taken;
}

class DownloadStateTest : public ::testing::Test {
protected:
    DownloadState state{[this](const std::wstring& path, const std::string& text) { written[path] = text; },
                        kPlaces};
    std::map<std::wstring, std::string> written;  // the last resume state text of each state file
};

TEST_F(DownloadStateTest, ConnectionsEndOnlyWhenNothingIsLeftOrThePhaseFailed) {
    state.Begin({Job(L"a"), Job(L"b")});
    TransferTask task;
    EXPECT_EQ(state.TakeTask(0, &task), TakeResult::End);  // nothing queued and nobody working
    state.QueueFirstRequest(0);
    state.QueueFirstRequest(1);
    ASSERT_EQ(state.TakeTask(0, &task), TakeResult::Task);
    EXPECT_EQ(task.job, 0);
    EXPECT_EQ(task.segment, -1);
    ASSERT_EQ(state.TakeTask(0, &task), TakeResult::Task);
    EXPECT_EQ(task.job, 1);
    // Both are being worked on: a third connection waits, since either may still queue more.
    EXPECT_EQ(state.TakeTask(0, &task), TakeResult::Wait);
    state.TaskEnded();
    EXPECT_EQ(state.TakeTask(0, &task), TakeResult::Wait);
    state.TaskEnded();
    EXPECT_EQ(state.TakeTask(0, &task), TakeResult::End);

    // A failed phase ends every connection, even with tasks queued.
    state.QueueFirstRequest(0);
    state.FailJob(1, L"disk");
    EXPECT_EQ(state.TakeTask(0, &task), TakeResult::End);
    EXPECT_EQ(state.Snapshot().queued_tasks, 1u);
}

TEST_F(DownloadStateTest, RetriesWaitTheirPauseWithoutHoldingUpOthers) {
    state.Begin({Job(L"a"), Job(L"b")});
    state.QueueFirstRequest(0);
    state.QueueFirstRequest(1);
    TransferTask failing;
    ASSERT_EQ(state.TakeTask(1000, &failing), TakeResult::Task);
    ASSERT_TRUE(state.TaskFailed(&failing, L"HTTP 500"));
    EXPECT_EQ(failing.attempts, 1);
    EXPECT_EQ(state.Snapshot().active_tasks, 1);  // still counted while its pause is decided
    state.Requeue(failing, 3000);
    // The paused task lies behind; b.bin's request goes first, and before 3000 ms nothing else starts.
    EXPECT_EQ(TakeAll(&state, 1000), (std::vector<std::pair<int, int>>{{1, -1}}));
    TransferTask task;
    EXPECT_EQ(state.TakeTask(2999, &task), TakeResult::Wait);
    state.TaskEnded();
    EXPECT_EQ(state.TakeTask(2999, &task), TakeResult::Wait);  // queued, not yet due: not the end
    ASSERT_EQ(state.TakeTask(3000, &task), TakeResult::Task);
    EXPECT_EQ(task.job, 0);
    EXPECT_EQ(task.attempts, 1);
}

TEST_F(DownloadStateTest, TheFifthFailureStopsThePhaseAndTheFirstFailureWins) {
    state.Begin({Job(L"a"), Job(L"b")});
    state.QueueFirstRequest(0);
    TransferTask task;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        ASSERT_EQ(state.TakeTask(0, &task), TakeResult::Task);
        ASSERT_TRUE(state.TaskFailed(&task, L"HTTP 500 #" + std::to_wstring(attempt)));
        state.Requeue(task, 0);
    }
    ASSERT_EQ(state.TakeTask(0, &task), TakeResult::Task);
    EXPECT_FALSE(state.TaskFailed(&task, L"HTTP 500 #5"));
    std::wstring error;
    EXPECT_TRUE(state.Failed(&error));
    EXPECT_EQ(error, L"HTTP 500 #5");
    EXPECT_EQ(state.Snapshot().active_tasks, 0);

    // Later failures of any kind leave the first one.
    state.ServerFileChanged(1, L"changed");
    state.FailJob(1, L"placing");
    const DownloadSnapshot after = state.Snapshot();
    EXPECT_EQ(after.error, L"HTTP 500 #5");
    EXPECT_EQ(after.jobs[1].state, JobState::Failed);
}

TEST_F(DownloadStateTest, ATaskFailingAfterThePhaseFailedIsNotRetried) {
    state.Begin({Job(L"a"), Job(L"b")});
    state.QueueFirstRequest(0);
    state.QueueFirstRequest(1);
    TransferTask a, b;
    ASSERT_EQ(state.TakeTask(0, &a), TakeResult::Task);
    ASSERT_EQ(state.TakeTask(0, &b), TakeResult::Task);
    state.FailJob(0, L"disk");
    EXPECT_FALSE(state.TaskFailed(&b, L"HTTP 500"));
    state.TaskEnded();
    const DownloadSnapshot s = state.Snapshot();
    EXPECT_EQ(s.error, L"disk");
    EXPECT_EQ(s.active_tasks, 0);
    EXPECT_EQ(s.queued_tasks, 0u);
}

// A connection with nothing to take sleeps until the queue changes, not for a fixed time: every step that can
// give it work wakes it.
TEST_F(DownloadStateTest, WaitingConnectionsWakeOnWork) {
    state.Begin({Job(L"a"), Job(L"b")});
    state.QueueFirstRequest(0);
    TransferTask task;
    ASSERT_EQ(state.TakeTask(0, &task), TakeResult::Task);
    WaitHint hint;
    ASSERT_EQ(state.TakeTask(0, &task, &hint), TakeResult::Wait);
    EXPECT_EQ(hint.due_ms, 0u);
    std::thread other([this] { state.QueueFirstRequest(1); });
    // Blocks until the other thread queued; a lost wake-up would hang here (the limit is far beyond any run).
    state.WaitForChange(hint, 600000);
    other.join();
    ASSERT_EQ(state.TakeTask(0, &task, &hint), TakeResult::Task);
    EXPECT_EQ(task.job, 1);
    // A change before the wait begins is not lost either.
    ASSERT_EQ(state.TakeTask(0, &task, &hint), TakeResult::Wait);
    state.Wake();
    state.WaitForChange(hint, 600000);
    // A task waiting out its retry pause says when it is due.
    state.Requeue(task, 5000);
    ASSERT_EQ(state.TakeTask(100, &task, &hint), TakeResult::Wait);
    EXPECT_EQ(hint.due_ms, 5000u);
}

TEST_F(DownloadStateTest, AStartedFileIsFinishedBeforeOthersBegin) {
    state.Begin({Job(L"big"), Job(L"small")});
    state.QueueFirstRequest(0);
    state.QueueFirstRequest(1);
    TransferTask first;
    ASSERT_EQ(state.TakeTask(0, &first), TakeResult::Task);
    state.BeginFirstRequest(0);
    state.AddReceived(0, 1024);
    EXPECT_FALSE(state.FirstSegmentArrived(0, 4 * 1024 + 1, 1024));
    EXPECT_EQ(written[L"T:\\qn_big.state"], "QNS1 00abcdef 5000 4097 1024 10000");
    EXPECT_EQ(state.ContiguousBytes(0), 1024u);
    state.TaskEnded();
    // The rest of big, in order, then small; the last segment is one byte long.
    EXPECT_EQ(TakeAll(&state, 0), (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, -1}}));
    EXPECT_FALSE(state.SegmentArrived(0, 2));
    EXPECT_FALSE(state.SegmentArrived(0, 4));
    // The decoder reads no further than the first gap.
    EXPECT_EQ(state.ContiguousBytes(0), 1024u);
    EXPECT_FALSE(state.SegmentArrived(0, 1));
    EXPECT_EQ(written[L"T:\\qn_big.state"], "QNS1 00abcdef 5000 4097 1024 11101");
    EXPECT_EQ(state.ContiguousBytes(0), 3072u);
    // Two requests of one segment (a retry that raced its first try): only one completes the file.
    EXPECT_TRUE(state.SegmentArrived(0, 3));
    EXPECT_EQ(state.ContiguousBytes(0), 4097u);
    EXPECT_FALSE(state.SegmentArrived(0, 3));
    EXPECT_EQ(written[L"T:\\qn_big.state"], "QNS1 00abcdef 5000 4097 1024 11111");

    // A server that ignores Range: the whole file in one answer, complete at once; an empty one too. It is
    // finished at once, so it needs no resume state.
    EXPECT_TRUE(state.WholeFileArrived(1, 0));
    EXPECT_EQ(written.count(L"T:\\qn_small.state"), 0u);
}

TEST_F(DownloadStateTest, RefetchesStartAfreshWithANewAddress) {
    state.Begin({Job(L"a"), Job(L"b"), Job(L"c")});
    for (int j = 0; j < 3; ++j) {
        state.BeginFirstRequest(j);
        state.AddReceived(j, 100);
        state.FirstSegmentArrived(j, 300, 100);
    }
    TakeAll(&state, 0);  // the connections have the remaining segments
    // Bad data: the first time a fresh fetch at the end of the queue, the second time a failure.
    EXPECT_TRUE(state.Redownload(0, L"bozuk", L"r=7"));
    DownloadSnapshot s = state.Snapshot();
    EXPECT_EQ(s.jobs[0].state, JobState::Queued);
    EXPECT_EQ(s.jobs[0].download_size, -1);
    EXPECT_EQ(s.jobs[0].url, L"http://127.0.0.1/a.lz?v=00abcdef&r=7");
    EXPECT_FALSE(s.failed);
    EXPECT_EQ(TakeAll(&state, 0), (std::vector<std::pair<int, int>>{{0, -1}}));
    EXPECT_FALSE(state.Redownload(0, L"yine bozuk", L"r=8"));
    s = state.Snapshot();
    EXPECT_EQ(s.jobs[0].state, JobState::Failed);
    EXPECT_EQ(s.error, L"yine bozuk");

    // A changed server file: no restart while a job has failed for good.
    std::vector<std::wstring> files;
    std::wstring names;
    EXPECT_FALSE(state.RestartChanged(L"r=9", &files, &names));

    state.Begin({Job(L"a"), Job(L"b"), Job(L"c")});
    for (int j = 0; j < 3; ++j) {
        state.BeginFirstRequest(j);
        state.FirstSegmentArrived(j, 300, 100);
    }
    state.ServerFileChanged(2, L"c: değişmiş");
    state.ServerFileChanged(0, L"a: değişmiş");
    EXPECT_EQ(state.Snapshot().error, L"c: değişmiş");
    ASSERT_TRUE(state.RestartChanged(L"r=9", &files, &names));
    EXPECT_EQ(names, L"a, c");
    EXPECT_EQ(files, (std::vector<std::wstring>{L"T:\\qn_a.part", L"T:\\qn_a.state", L"O:\\qn_a.out", L"T:\\qn_c.part",
                                                L"T:\\qn_c.state", L"O:\\qn_c.out"}));
    s = state.Snapshot();
    EXPECT_FALSE(s.failed);
    EXPECT_TRUE(s.error.empty());
    EXPECT_FALSE(s.server_file_changed);
    EXPECT_EQ(s.queued_tasks, 0u);
    EXPECT_EQ(s.active_tasks, 0);
    EXPECT_EQ(s.jobs[0].state, JobState::Queued);
    EXPECT_EQ(s.jobs[0].url, L"http://127.0.0.1/a.lz?v=00abcdef&r=9");
    EXPECT_EQ(s.jobs[1].state, JobState::Downloading);  // not changed: kept as it was
    EXPECT_EQ(s.jobs[1].url, L"http://127.0.0.1/b.lz?v=00abcdef");
    // A restarted job can be refetched once more for bad data later.
    EXPECT_TRUE(state.Redownload(2, L"bozuk", L"r=10"));
    EXPECT_EQ(state.Job(2).url, L"http://127.0.0.1/c.lz?v=00abcdef&r=9&r=10");
}

TEST_F(DownloadStateTest, BadDataIsRefetchedFromTheOtherAddressesBeforeTheJobFails) {
    state.Begin({Job(L"a")});
    // Two of three addresses served the segments of a copy that failed its check: the third takes it.
    state.ServedBy(0, 1);
    state.ServedBy(0, 2);
    EXPECT_EQ(state.Job(0).served_by, 6u);
    EXPECT_TRUE(state.Redownload(0, L"bozuk", L"r=1", 3));
    EXPECT_EQ(state.Job(0).avoid_mirrors, 6u);
    EXPECT_EQ(state.Job(0).served_by, 0u);
    // The third was bad too: every address is suspect, so any may serve the next try.
    state.ServedBy(0, 0);
    EXPECT_TRUE(state.Redownload(0, L"yine bozuk", L"r=2", 3));
    EXPECT_EQ(state.Job(0).avoid_mirrors, 0u);
    state.ServedBy(0, 2);
    EXPECT_TRUE(state.Redownload(0, L"yine bozuk", L"r=3", 3));
    EXPECT_EQ(state.Job(0).avoid_mirrors, 4u);
    // As many refetches as addresses, then the job fails.
    EXPECT_FALSE(state.Redownload(0, L"hep bozuk", L"r=4", 3));
    EXPECT_EQ(state.Snapshot().error, L"hep bozuk");
}

TEST_F(DownloadStateTest, ResumedJobsQueueWhatIsMissingAndCountWhatIsThere) {
    state.Begin({Job(L"a"), Job(L"b")});
    ResumeState partial;
    partial.download_size = 2049;
    partial.segment_size = 1024;
    partial.segment_done = {1, 0, 1};
    EXPECT_FALSE(state.Resume(0, partial));
    ResumeState whole;
    whole.download_size = 10;
    whole.segment_size = 10;
    whole.segment_done = {1};
    EXPECT_TRUE(state.Resume(1, whole));
    const DownloadTotals totals = state.Totals();
    EXPECT_TRUE(totals.has_current);
    EXPECT_EQ(totals.current_path, L"a");
    EXPECT_DOUBLE_EQ(totals.current_fraction, (1024.0 + 1.0) / 2049.0);  // the last segment is one byte
    EXPECT_EQ(TakeAll(&state, 0), (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_EQ(state.ContiguousBytes(0), 1024u);
    EXPECT_TRUE(state.SegmentArrived(0, 1));
    EXPECT_EQ(state.ContiguousBytes(0), 2049u);
}

// A decoder following a download: it reads only the start that is there, waits for more, and learns at the
// end whether the file completed or the pass ended without it.
TEST(StreamFeed, TheDecoderWaitsForTheStartOfItsFileAndLearnsHowItsDownloadEnded) {
    StreamBoard board;
    const std::shared_ptr<StreamFeed> feed = board.Open(7);
    ASSERT_TRUE(feed);
    EXPECT_FALSE(board.Open(7));  // one decoder per file
    feed->Advance(1024);
    EXPECT_EQ(feed->WaitBeyond(0), 1024u);
    std::thread connections([&] {
        feed->Advance(4096);
        feed->Advance(2048);  // a connection that reports late changes nothing
        feed->Complete();
    });
    EXPECT_EQ(feed->WaitBeyond(1024), 4096u);
    EXPECT_EQ(feed->WaitBeyond(4096), 4096u);  // the end of the file
    EXPECT_TRUE(feed->WaitEnd());
    connections.join();
    board.Drop(7);
    EXPECT_FALSE(board.Find(7));

    // A pass that ends first: the waiting decoder reads nothing more and the file is not complete.
    const std::shared_ptr<StreamFeed> cut = board.Open(7);
    ASSERT_TRUE(cut);
    cut->Advance(1024);
    std::thread end_of_pass([&] { board.CloseAll(); });
    EXPECT_EQ(cut->WaitBeyond(1024), 1024u);
    EXPECT_FALSE(cut->WaitEnd());
    end_of_pass.join();
}

TEST_F(DownloadStateTest, ThePatcherIsPlacedOnlyWhenItsJobIsDone) {
    DownloadJob patcher = Job(L"Quenlor.exe");
    patcher.is_patcher = true;
    state.Begin({Job(L"a"), patcher});
    std::wstring unfinished;
    EXPECT_FALSE(state.AllDone(&unfinished));
    EXPECT_EQ(unfinished, L"a");
    state.JobDone(0);
    EXPECT_FALSE(state.AllDone(&unfinished));
    EXPECT_EQ(unfinished, L"Quenlor.exe");
    EXPECT_FALSE(state.Snapshot().patcher_placed);
    state.BeginWriting(1);
    EXPECT_EQ(state.Totals().current_writing, true);
    state.JobDone(1);
    EXPECT_TRUE(state.Snapshot().patcher_placed);
    EXPECT_TRUE(state.AllDone(&unfinished));
    // A new phase forgets it.
    state.Begin({Job(L"a")});
    EXPECT_FALSE(state.Snapshot().patcher_placed);
}

TEST_F(DownloadStateTest, DeltaDownloadFallsBackOnceAndLateRequestsChangeNothing) {
    auto delta = std::make_shared<DeltaJob>();
    delta->plan.fetched_file_bytes = 500;
    DownloadJob j = Job(L"pack", 0x00abcdef, 100000);
    j.delta = delta;
    j.download_size = 2500;  // the fetch file
    state.Begin({j, Job(L"b", 1, 1000)});
    // The totals count what the delta fetches (500 decoded bytes), not the whole file.
    EXPECT_DOUBLE_EQ(state.Totals().total, 1500.0);

    EXPECT_FALSE(state.QueuePlanned(0, 1000));
    std::vector<TransferTask> tasks;
    TransferTask task;
    while (state.TakeTask(0, &task) == TakeResult::Task) tasks.push_back(task);
    ASSERT_EQ(tasks.size(), 3u);
    for (int s = 0; s < 3; ++s) {
        EXPECT_EQ(tasks[s].segment, s);
        EXPECT_TRUE(tasks[s].delta);
    }
    state.AddReceived(0, 1000, delta.get());
    EXPECT_FALSE(state.SegmentArrived(0, 0, delta.get()));
    EXPECT_EQ(written[L"T:\\qn_pack.dstate"], "QNS1 00abcdef 100000 2500 1000 100");
    state.TaskEnded();
    state.QueueFirstRequest(1);

    // Given up: a whole-file job with its own files, its first request queued behind b's; only once.
    EXPECT_EQ(state.Job(0).part_path, L"T:\\qn_pack.dpart");
    EXPECT_TRUE(state.FallBack(0, delta.get()));
    EXPECT_FALSE(state.FallBack(0, delta.get()));
    const JobInfo info = state.Job(0);
    EXPECT_FALSE(info.delta);
    EXPECT_EQ(info.part_path, L"T:\\qn_pack.part");
    EXPECT_EQ(info.state_path, L"T:\\qn_pack.state");
    EXPECT_EQ(info.download_size, -1);
    EXPECT_EQ(info.state, JobState::Queued);
    EXPECT_DOUBLE_EQ(state.Totals().total, 101000.0);
    // Segments 1 and 2 were still being fetched: they end without marking anything or counting progress.
    state.AddReceived(0, 1000, delta.get());
    EXPECT_FALSE(state.SegmentArrived(0, 1, delta.get()));
    EXPECT_EQ(state.Totals().done, 0.0);
    EXPECT_EQ(state.Snapshot().bytes_received, 2000u);
    state.TaskEnded();
    state.TaskEnded();
    EXPECT_EQ(TakeAll(&state, 0), (std::vector<std::pair<int, int>>{{1, -1}, {0, -1}}));

    // A plan that fetches nothing is complete at once.
    DownloadJob k = Job(L"k");
    k.delta = delta;
    k.download_size = 0;
    state.Begin({k});
    EXPECT_TRUE(state.QueuePlanned(0, 1000));
    EXPECT_EQ(state.Snapshot().queued_tasks, 0u);
}

}  // namespace
}  // namespace qn
