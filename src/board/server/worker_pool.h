#pragma once
// Threads that run the requests' blocking steps (replays, the database), each with its own
// database connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "board/server/answers.h"

namespace board_server {

class WorkerPool {
public:
    using Job = std::function<void(Connection&)>;
    // A thread that has finished a job stays awake for `spin`, taking the next job the
    // moment it is posted, before it sleeps until one is (0: it sleeps at once).
    WorkerPool(unsigned threads, const DatabaseUrl& url, std::size_t mostQueued,
               std::chrono::microseconds spin = std::chrono::microseconds(0));
    ~WorkerPool();

    // false when the queue is full: the caller answers at once
    bool post(Job job);
    // Runs what was posted, then ends the threads.
    void finish();

private:
    void run(Connection& connection);
    // until a job is posted or the spin is over
    void awaitAwake();

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    std::size_t mostQueued_;
    std::chrono::microseconds spin_;
    bool finishing_ = false;
    // the jobs posted and not yet taken, read by the threads awake without the lock
    std::atomic<std::size_t> queued_{0};
    // threads awake waiting for a job: a post wakes a sleeping one only for a job that
    // is more than they take
    std::atomic<std::size_t> awake_{0};
    std::vector<std::thread> threads_;
};

}  // namespace board_server
