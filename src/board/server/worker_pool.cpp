#include "board/server/worker_pool.h"

namespace board_server {

WorkerPool::WorkerPool(unsigned threads, const DatabaseUrl& url, std::size_t mostQueued)
    : mostQueued_(mostQueued) {
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this, url] {
            Connection connection(url);
            run(connection);
        });
}

WorkerPool::~WorkerPool() {
    finish();
}

bool WorkerPool::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (finishing_ || jobs_.size() >= mostQueued_) return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::finish() {
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_)
        if (t.joinable()) t.join();
}

void WorkerPool::run(Connection& connection) {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return finishing_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job(connection);
    }
}

}  // namespace board_server
