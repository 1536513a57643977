#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace orvel_desktop {

// The multi-threaded runtime on which the backend's network edge and tasks run:
// one I/O context driven by a thread per logical processor. It is created once
// and never shut down; its threads end with the process.
class Runtime {
public:
    static std::shared_ptr<Runtime> start();
    ~Runtime();

    // The I/O context, for the parts of the backend that speak to the network.
    boost::asio::io_context& io_context();

private:
    Runtime();
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orvel_desktop
