#include "desktop/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace orvel_desktop {

struct Runtime::State {
    boost::asio::io_context context;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
    std::vector<std::thread> threads;
};

Runtime::Runtime() : state_(std::make_unique<State>()) {}

Runtime::~Runtime() {
    state_->guard.reset();
    state_->context.stop();
    for (auto& thread : state_->threads) {
        if (thread.joinable()) thread.join();
    }
}

std::shared_ptr<Runtime> Runtime::start() {
    std::shared_ptr<Runtime> runtime(new Runtime());
    unsigned count = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < count; ++i) {
        runtime->state_->threads.emplace_back([state = runtime->state_.get()] { state->context.run(); });
    }
    return runtime;
}

boost::asio::io_context& Runtime::io_context() { return state_->context; }

}  // namespace orvel_desktop
