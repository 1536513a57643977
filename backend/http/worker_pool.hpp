#pragma once

// The threads that run request handlers. A hand-off from an I/O thread is
// the hot path of every request that may block, so it is kept cheap: a
// worker that has just finished looks for more work for a moment before it
// sleeps, and a sleeping worker is woken by its own semaphore, so a busy
// server hands work over without waking anyone and an idle one wakes exactly
// one worker.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

namespace orvel_backend::http {

class WorkerPool {
public:
    using Job = std::move_only_function<void()>;

    explicit WorkerPool(int threads);
    ~WorkerPool();  // runs no more jobs, drops those still queued, joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(Job job);

private:
    struct Worker {
        std::binary_semaphore wake{0};
    };

    void run(Worker& self);
    bool take(Job& job);
    // Watches the queue for a short while; true when work came.
    bool look_for_work();

    std::mutex mutex_;
    std::deque<Job> jobs_;
    std::vector<Worker*> sleeping_;
    std::atomic<std::size_t> pending_{0};  // read without the lock while looking for work
    std::atomic<int> looking_{0};
    bool is_stopping_ = false;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<std::thread> threads_;
};

}  // namespace orvel_backend::http
