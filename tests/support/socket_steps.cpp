#include "support/socket_steps.hpp"

#include "core/text.hpp"

namespace support::socket_steps {

bool connect(asio::io_context& io, tcp::socket& socket, std::uint16_t port) {
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    auto error = run_for(io, socket, kClientTimeout,
                         [&](auto handler) { socket.async_connect(endpoint, std::move(handler)); });
    return !error;
}

bool names_host(const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        if (orvel_backend::text::eq_ignore_ascii_case(name, "host")) return true;
    }
    return false;
}

}  // namespace support::socket_steps
