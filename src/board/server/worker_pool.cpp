/*
 * Runs posted jobs on a fixed set of threads that share one bounded queue under a mutex. After a
 * job, a thread may spin for a while before it sleeps on the condition variable, and post counts
 * such threads to spare a wake-up.
 */
#include "board/server/worker_pool.h"

namespace board_server {

WorkerPool::WorkerPool(unsigned threads, const DatabaseUrl& url, std::size_t mostQueued,
                       std::chrono::microseconds spin)
    : mostQueued_(mostQueued), spin_(spin) {
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this, url] {
            // Built on the thread that uses it, from a copied url, as the constructor's argument
            // may be gone by then.
            Connection connection(url);
            run(connection);
        });
}

WorkerPool::~WorkerPool() {
    finish();
}

bool WorkerPool::post(Job job) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // Also false once finish has begun, so the queue can only shrink from then on.
        if (finishing_ || jobs_.size() >= mostQueued_) return false;
        jobs_.push_back(std::move(job));
        queued_ = jobs_.size();
        // With 2 threads awake, a second queued job wakes nobody, while a third does.
        wake = jobs_.size() > awake_.load();
    }
    if (wake) ready_.notify_one();
    return true;
}

void WorkerPool::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    ready_.notify_all();
    // The joinable test lets the destructor call finish again after an explicit call.
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void WorkerPool::awaitAwake() {
    const auto until = std::chrono::steady_clock::now() + spin_;
    // Only a hint, so relaxed order is enough: the job itself is taken under the lock.
    while (queued_.load(std::memory_order_relaxed) == 0) {
        if (std::chrono::steady_clock::now() >= until) return;
        // another thread that has work on this processor goes first
        std::this_thread::yield();
    }
}

void WorkerPool::run(Connection& connection) {
    bool spun = false;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            // awake until it has the lock: a job posted meanwhile, which woke no other
            // thread for it, is found here
            if (spun) --awake_;
            ready_.wait(lock, [&] { return finishing_ || !jobs_.empty(); });
            // An empty queue here means finishing_ is set; queued jobs are run before the thread
            // ends.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            queued_ = jobs_.size();
        }
        job(connection);
        spun = spin_.count() > 0;
        if (spun) {
            ++awake_;
            awaitAwake();
        }
    }
}

}  // namespace board_server
