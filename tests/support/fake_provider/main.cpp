// The fake provider as a program of its own: a local stand-in for every model
// service, for manual runs and for clients in other languages. It answers
// each request with the default reply (or with replies queued through its
// control routes) until SIGINT or SIGTERM.
//
//   fake_provider_server [--port N] [--reply FILE] [--model NAME]
//
// --port 0 picks a free port. The first line on standard output is
// "fake provider listening on http://127.0.0.1:<port>".

#include <csignal>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/fake_provider/fake_provider_server.hpp"

namespace {

// Ollama's own port, so that a program configured for a local model server
// reaches the fake without changes.
constexpr std::uint16_t kDefaultPort = 11434;

constexpr std::string_view kUsage = "usage: fake_provider_server [--port N] [--reply FILE] [--model NAME]\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace support::fake_provider;
    Options options;
    options.port = kDefaultPort;
    std::string reply_file;
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        const bool has_value = index + 1 < argc;
        if (argument == "--port" && has_value) {
            const long port = std::strtol(argv[++index], nullptr, 10);
            if (port < 0 || port > 65535) {
                std::cerr << "The port must be 0 to 65535\n";
                return 2;
            }
            options.port = static_cast<std::uint16_t>(port);
        } else if (argument == "--reply" && has_value) {
            reply_file = argv[++index];
        } else if (argument == "--model" && has_value) {
            options.model_name = argv[++index];
            options.models = {options.model_name};
        } else {
            std::cerr << kUsage;
            return argument == "--help" ? 0 : 2;
        }
    }

    // The signals are taken before the server's threads start, so that they
    // all inherit the mask and only sigwait sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    try {
        FakeProviderServer server(options);
        if (!reply_file.empty()) {
            std::ifstream file(reply_file);
            if (!file) {
                std::cerr << "Cannot read the reply file " << reply_file << "\n";
                return 2;
            }
            server.set_default_reply(Reply::from_json(nlohmann::json::parse(file)));
        }
        std::cout << "fake provider listening on " << server.base_url() << std::endl;
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    } catch (const std::exception& error) {
        std::cerr << "fake provider: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
