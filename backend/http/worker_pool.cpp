#include "http/worker_pool.hpp"

#include <algorithm>
#include <chrono>

namespace orvel_backend::http {

namespace {

// How long a worker that ran out of work keeps looking before it sleeps:
// about what waking a sleeping thread costs. Only a few look at once, so that
// idle workers do not take the processors from the I/O threads.
constexpr auto kLookBeforeSleeping = std::chrono::microseconds(30);
constexpr int kMostLooking = 2;
// Checks of the queue between readings of the clock.
constexpr int kChecksPerClockReading = 64;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
    int count = std::max(1, threads);
    for (int i = 0; i < count; ++i) workers_.push_back(std::make_unique<Worker>());
    for (auto& worker : workers_) threads_.emplace_back([this, self = worker.get()] { run(*self); });
}

WorkerPool::~WorkerPool() {
    std::vector<Worker*> sleeping;
    {
        std::lock_guard lock(mutex_);
        is_stopping_ = true;
        sleeping.swap(sleeping_);
    }
    for (auto* worker : sleeping) worker->wake.release();
    for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(Job job) {
    Worker* sleeper = nullptr;
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        pending_.fetch_add(1, std::memory_order_release);
        if (!sleeping_.empty()) {
            sleeper = sleeping_.back();
            sleeping_.pop_back();
        }
    }
    if (sleeper) sleeper->wake.release();
}

bool WorkerPool::take(Job& job) {
    std::lock_guard lock(mutex_);
    if (is_stopping_ || jobs_.empty()) return false;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    pending_.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

bool WorkerPool::look_for_work() {
    if (looking_.fetch_add(1, std::memory_order_relaxed) >= kMostLooking) {
        looking_.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }
    auto give_up_at = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    bool has_pending = false;
    while (!has_pending && std::chrono::steady_clock::now() < give_up_at) {
        for (int check = 0; check < kChecksPerClockReading && !has_pending; ++check) {
            has_pending = pending_.load(std::memory_order_acquire) > 0;
            relax();
        }
    }
    looking_.fetch_sub(1, std::memory_order_relaxed);
    return has_pending;
}

void WorkerPool::run(Worker& self) {
    Job job;
    for (;;) {
        if (take(job)) {
            job();
            job = nullptr;
            continue;
        }
        if (look_for_work()) continue;
        {
            std::lock_guard lock(mutex_);
            if (is_stopping_) return;
            if (!jobs_.empty()) continue;
            sleeping_.push_back(&self);
        }
        self.wake.acquire();
        std::lock_guard lock(mutex_);
        if (is_stopping_) return;
    }
}

}  // namespace orvel_backend::http
