#pragma once
// Decoding a file while it downloads: a file of several segments is decoded from the start of its part file
// as that start grows, so its decode overlaps the rest of its download instead of following it. The feed
// tells the decoder how much of the part file is there from its first byte on; the connections only move
// it forward and never wait for the decoder. Portable (no files: the decoder reads the part file itself).

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace qn {

class StreamFeed {
public:
    // A connection: the part file holds its first `bytes` bytes without a gap (a smaller figure than one
    // seen before changes nothing, so connections may report in any order).
    void Advance(uint64_t bytes);
    // The connection that brought the last segment: the file is complete. Its task ends with the decoder.
    void Complete();
    // The phase: no more data comes in this pass (its connections ended: finished, cancelled or failed).
    void Close();
    // The decoder: waits until more than `position` bytes are there, or until nothing more will come; the
    // bytes there then. At `position` or below: the end (complete) or the pass ended.
    uint64_t WaitBeyond(uint64_t position);
    // The decoder, after its decode: waits until the file is complete or the pass ended; true when complete.
    bool WaitEnd();
    // Whether Complete was called.
    bool Completed();

private:
    std::mutex lock_;
    std::condition_variable moved_;
    uint64_t available_ = 0;  // guarded by lock_
    bool complete_ = false;   // guarded by lock_
    bool closed_ = false;     // guarded by lock_
};

// The feeds of one pass, by job.
class StreamBoard {
public:
    // A new feed for `job`; null when the job has one already.
    std::shared_ptr<StreamFeed> Open(int job);
    // The job's feed; null when it has none (a file of one segment, or its decoder has ended).
    std::shared_ptr<StreamFeed> Find(int job);
    // The decoder ended: the job's next download, if any, starts a feed of its own.
    void Drop(int job);
    // Closes every feed: the pass's connections have ended.
    void CloseAll();

private:
    std::mutex lock_;
    std::map<int, std::shared_ptr<StreamFeed>> feeds_;  // guarded by lock_
};

}  // namespace qn
