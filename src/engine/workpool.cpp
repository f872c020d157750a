/*
 * Each started thread runs Run: it sleeps on work_ until a task is queued or closing_ is set,
 * takes the front task, runs it with lock_ released, then under lock_ lowers running_ and wakes
 * room_ for bounded posts and, once nothing is queued or running, idle_ for WaitIdle. Post,
 * PostBounded, WaitIdle and Pending share tasks_ and running_ under the same lock.
 */
#include "engine/workpool.h"

#include <chrono>
#include <system_error>

namespace qn {

WorkPool::WorkPool(int threads) {
    if (threads < 1) threads = 1;
    for (int t = 0; t < threads; ++t) {
        // A system out of threads is no fault of the run: fewer threads (or the caller's own) do the work.
        try {
            threads_.emplace_back([this] { Run(); });
        } catch (const std::system_error&) {
            // Threads already started stay and do the work; if none started, Post and PostBounded
            // run each task on the caller's thread.
            break;
        }
    }
}

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // closing_ is set under lock_ so no thread can miss it between testing the predicate and
        // starting to wait.
        closing_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void WorkPool::Post(std::function<void()> task) {
    if (threads_.empty()) {
        task();
        return;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        tasks_.push_back(std::move(task));
    }
    work_.notify_one();
}

void WorkPool::PostBounded(std::function<void()> task, size_t max_pending) {
    if (threads_.empty()) {
        task();
        return;
    }
    {
        std::unique_lock<std::mutex> hold(lock_);
        // Running tasks count too: with max_pending 4, two queued and two running, the caller
        // blocks until one of them ends.
        room_.wait(hold, [&] { return tasks_.size() + running_ < max_pending; });
        tasks_.push_back(std::move(task));
    }
    work_.notify_one();
}

bool WorkPool::WaitIdle(uint32_t max_ms) {
    std::unique_lock<std::mutex> hold(lock_);
    return idle_.wait_for(hold, std::chrono::milliseconds(max_ms), [this] { return tasks_.empty() && running_ == 0; });
}

size_t WorkPool::Pending() const {
    std::lock_guard<std::mutex> hold(lock_);
    return tasks_.size() + running_;
}

void WorkPool::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        work_.wait(hold, [this] { return !tasks_.empty() || closing_; });
        if (tasks_.empty()) return;  // closing, and nothing is left to run
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        ++running_;
        hold.unlock();
        task();
        // Destroys the task and its captures before running_ drops, so WaitIdle and Pending never
        // report idle while those captures are still alive.
        task = nullptr;
        hold.lock();
        --running_;
        room_.notify_all();
        if (tasks_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace qn
