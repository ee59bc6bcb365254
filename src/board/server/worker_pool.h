#pragma once
// Threads that run the requests' blocking steps (replays, the database), each with its own
// database connection.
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
    WorkerPool(unsigned threads, const DatabaseUrl& url, std::size_t mostQueued);
    ~WorkerPool();

    // false when the queue is full: the caller answers at once
    bool post(Job job);
    // Runs what was posted, then ends the threads.
    void finish();

private:
    void run(Connection& connection);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    std::size_t mostQueued_;
    bool finishing_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace board_server
