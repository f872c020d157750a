/*
 * A StreamFeed is a mutex-guarded byte count plus complete and closed flags with one condition
 * variable. Advance, Complete and Close update them and wake every waiter after releasing the
 * lock, while WaitBeyond and WaitEnd block until their predicate holds. StreamBoard maps job
 * numbers to shared feeds, so a job's connections and its decoder meet on the same object, and
 * shared ownership keeps a feed usable by its holders after Drop erases it.
 */
#include "engine/streamfeed.h"

namespace qn {

void StreamFeed::Advance(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // A figure not above the stored one returns without waking anyone, so the count only ever
        // grows.
        if (bytes <= available_) return;
        available_ = bytes;
    }
    moved_.notify_all();
}

void StreamFeed::Complete() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        complete_ = true;
    }
    moved_.notify_all();
}

void StreamFeed::Close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
    }
    moved_.notify_all();
}

uint64_t StreamFeed::WaitBeyond(uint64_t position) {
    std::unique_lock<std::mutex> hold(lock_);
    moved_.wait(hold, [&] { return available_ > position || complete_ || closed_; });
    return available_;
}

bool StreamFeed::WaitEnd() {
    std::unique_lock<std::mutex> hold(lock_);
    moved_.wait(hold, [&] { return complete_ || closed_; });
    return complete_;
}

bool StreamFeed::Completed() {
    std::lock_guard<std::mutex> hold(lock_);
    return complete_;
}

std::shared_ptr<StreamFeed> StreamBoard::Open(int job) {
    std::lock_guard<std::mutex> hold(lock_);
    std::shared_ptr<StreamFeed>& feed = feeds_[job];
    // An existing feed is left untouched and the second opener gets null.
    if (feed) return nullptr;
    feed = std::make_shared<StreamFeed>();
    return feed;
}

std::shared_ptr<StreamFeed> StreamBoard::Find(int job) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = feeds_.find(job);
    return it == feeds_.end() ? nullptr : it->second;
}

void StreamBoard::Drop(int job) {
    std::lock_guard<std::mutex> hold(lock_);
    feeds_.erase(job);
}

void StreamBoard::CloseAll() {
    std::lock_guard<std::mutex> hold(lock_);
    // Feeds are closed but stay in the map until each job's Drop.
    for (auto& entry : feeds_) entry.second->Close();
}

}  // namespace qn
