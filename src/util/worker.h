// A bounded, ordered hand-off from a producer to one background stage.
//
// The producer posts jobs; a background thread (started at the first post),
// or several (Options::threads), does each job's `work`, and then its
// `inOrder` step, the latter strictly in the order the jobs were posted:
// with several threads the work of several jobs is done at once, and a job
// whose work is done waits for the jobs before it to finish their in-order
// step before it does its own. At most `slots` jobs wait: a post beyond
// that blocks until one is taken, or, where the producer may help, the
// producer takes the oldest waiting job and does it itself (its `inOrder`
// step still waits its turn), which keeps both threads busy on two cores
// and never lets memory grow. Jobs done are kept for reuse, so that their
// buffers are made once.
//
// One worker serves one producer thread: post, drain, reuse and stop are
// called from that thread only. An exception thrown by a job is kept and
// thrown again from the next post or drain on the producer's thread; the
// jobs after it are dropped.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace zarn {

template <typename Job>
class Worker {
public:
    using Step = std::function<void(Job&)>;
    struct Options {
        size_t slots = 2;          // jobs that may wait at once (at least 1)
        bool producerHelps = false;  // a full queue makes the producer work, not wait
        size_t threads = 1;          // background threads (at least 1)
    };

    Worker(Step work, Step inOrder, Options options)
        : work_(std::move(work)), inOrder_(std::move(inOrder)), options_(options) {
        if (options_.slots == 0) options_.slots = 1;
        if (options_.threads == 0) options_.threads = 1;
    }
    explicit Worker(Step work, Options options = {}) : Worker(std::move(work), Step(), options) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { stop(); }

    void post(Job job) {
        std::unique_lock<std::mutex> lock(mutex_);
        rethrow(lock);
        if (threads_.empty())
            for (size_t i = 0; i < options_.threads; ++i) threads_.emplace_back([this] { run(); });
        while (waiting_.size() >= options_.slots) {
            if (options_.producerHelps) doOldest(lock);
            else room_.wait(lock);
            rethrow(lock);
        }
        waiting_.push_back(Entry{posted_++, std::move(job)});
        wake_.notify_one();
    }

    // Returns once every job posted is done.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (options_.producerHelps)
            while (!waiting_.empty() && !failure_) doOldest(lock);
        done_.wait(lock, [this] { return finished_ == posted_ || failure_; });
        rethrow(lock);
    }

    // A job done earlier, to be filled again, if there is one.
    std::optional<Job> reuse() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) return std::nullopt;
        std::optional<Job> job(std::move(spare_.back()));
        spare_.pop_back();
        return job;
    }

    // Drops the jobs still waiting, lets those in hand finish, and ends
    // the threads. The worker may be posted to again afterwards.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (threads_.empty()) return;
            quit_ = true;
            dropWaiting();
            wake_.notify_all();
        }
        for (std::thread& t : threads_) t.join();
        threads_.clear();
        quit_ = false;
    }

private:
    struct Entry {
        uint64_t number;
        Job job;
    };

    // Takes the oldest waiting job and does it on this thread; the lock is
    // held on entry and on return.
    void doOldest(std::unique_lock<std::mutex>& lock) {
        Entry e = std::move(waiting_.front());
        waiting_.pop_front();
        room_.notify_one();
        lock.unlock();
        std::exception_ptr error;
        try {
            work_(e.job);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        turn_.wait(lock, [&] { return finished_ == e.number; });
        if (!error && !failure_ && inOrder_) {
            lock.unlock();
            try {
                inOrder_(e.job);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
        }
        if (error && !failure_) {
            failure_ = error;
            dropWaiting();
        }
        ++finished_;
        spare_.push_back(std::move(e.job));
        turn_.notify_all();
        done_.notify_all();
        room_.notify_one();
    }

    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !waiting_.empty(); });
            if (quit_) return;
            doOldest(lock);
        }
    }

    // The waiting jobs are the last ones posted: dropping them leaves the
    // numbers of those in hand in order.
    void dropWaiting() {
        posted_ -= waiting_.size();
        waiting_.clear();
    }

    // Throws a job's failure on the producer's thread, once.
    void rethrow(std::unique_lock<std::mutex>& lock) {
        if (!failure_) return;
        std::exception_ptr e = std::exchange(failure_, nullptr);
        lock.unlock();
        std::rethrow_exception(e);
    }

    Step work_, inOrder_;
    Options options_;
    std::mutex mutex_;
    std::condition_variable wake_, room_, turn_, done_;
    std::deque<Entry> waiting_;
    std::vector<Job> spare_;
    uint64_t posted_ = 0, finished_ = 0;
    std::exception_ptr failure_;
    bool quit_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zarn
