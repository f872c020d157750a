#pragma once
// The engine's one kind of worker threads: a fixed set of threads that take posted tasks from one queue and
// sleep until there is work (a post wakes one of them at once). Connections, decoding and flushing each
// run on a pool of their own; stopping is the tasks' business (they look at the run's cancel flag), the
// pool only runs what it was given. Portable (standard threads).

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qn {

class WorkPool {
public:
    // Starts up to `threads` threads (at least one is asked for). When the system gives none, Post runs each
    // task on the caller's thread instead.
    explicit WorkPool(int threads);
    // Runs what was posted, then joins the threads.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // Any thread (a task of this pool too): queues `task`.
    void Post(std::function<void()> task);
    // The same, but first waits while `max_pending` tasks are queued or running: the caller slows down to
    // the pool's pace instead of piling up work (and the memory it holds). Not from a task of this pool.
    void PostBounded(std::function<void()> task, size_t max_pending);
    // Blocks until no task is queued or running, or for at most `max_ms`; true when idle. Not from a task of
    // this pool.
    bool WaitIdle(uint32_t max_ms);
    // Tasks queued or running.
    size_t Pending() const;
    int Threads() const { return static_cast<int>(threads_.size()); }

private:
    void Run();

    mutable std::mutex lock_;
    std::condition_variable work_;           // a task was posted, or the pool closes
    std::condition_variable idle_;           // the last pending task ended
    std::condition_variable room_;           // a task ended: a bounded post may go on
    std::deque<std::function<void()>> tasks_;  // guarded by lock_
    size_t running_ = 0;                     // guarded by lock_
    bool closing_ = false;                   // guarded by lock_
    std::vector<std::thread> threads_;       // started in the constructor, joined in the destructor
};

}  // namespace qn
