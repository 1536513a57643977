// The fake provider's server: one thread accepts, one thread per connection
// reads requests with Beast and writes answers as raw bytes, so that the
// faults (cuts inside a chunk, characters split across writes, stalls) are
// exactly what goes on the wire.

#include "support/fake_provider/fake_provider_server.hpp"

#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/fake_provider/wire.hpp"

namespace support::fake_provider {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

enum class Route {
    anthropic_messages,
    gemini_sse,
    gemini_json_array,
    gemini_single,
    openai_chat,
    openai_embeddings,
    openai_models,
    ollama_chat,
    ollama_generate,
    ollama_embed,
    ollama_embeddings,
    ollama_tags,
    ollama_ps,
    gateway_conversation,
    gateway_completion,
    gateway_keys,
    control,
    not_found,
};

struct RouteMatch {
    Protocol protocol = Protocol::unknown;
    Route route = Route::not_found;
    std::string path_model;  // Gemini names the model in the path
};

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

RouteMatch match_route(std::string_view method, std::string_view target) {
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);
    const bool is_post = method == "POST";
    const bool is_get = method == "GET";

    if (path.starts_with("/_fake/")) return {Protocol::control, Route::control, {}};
    if (is_post && path == "/v1/messages") return {Protocol::anthropic, Route::anthropic_messages, {}};

    if (const auto models = path.find("/models/");
        is_post && path.starts_with("/v1") && models != path.npos) {
        const auto colon = path.find(':', models);
        if (colon != path.npos) {
            std::string model(path.substr(models + 8, colon - models - 8));
            const std::string_view action = path.substr(colon + 1);
            if (action == "streamGenerateContent") {
                const bool is_sse = query.find("alt=sse") != query.npos;
                return {Protocol::gemini, is_sse ? Route::gemini_sse : Route::gemini_json_array, model};
            }
            if (action == "generateContent") return {Protocol::gemini, Route::gemini_single, model};
        }
    }

    struct Fixed {
        std::string_view method;
        std::string_view path;
        Protocol protocol;
        Route route;
    };
    static constexpr Fixed fixed[] = {
        {"POST", "/api/chat", Protocol::ollama, Route::ollama_chat},
        {"POST", "/api/generate", Protocol::ollama, Route::ollama_generate},
        {"POST", "/api/embed", Protocol::ollama, Route::ollama_embed},
        {"POST", "/api/embeddings", Protocol::ollama, Route::ollama_embeddings},
        {"GET", "/api/tags", Protocol::ollama, Route::ollama_tags},
        {"GET", "/api/ps", Protocol::ollama, Route::ollama_ps},
        {"POST", "/v1/stream-conversation", Protocol::gateway, Route::gateway_conversation},
        {"POST", "/v1/stream-completion", Protocol::gateway, Route::gateway_completion},
    };
    for (const auto& entry : fixed)
        if (method == entry.method && path == entry.path) return {entry.protocol, entry.route, {}};

    if (method == "PUT" && path.starts_with("/v1/keys/") && ends_with(path, "/active"))
        return {Protocol::gateway, Route::gateway_keys, {}};
    // Every OpenAI-compatible vendor puts the same paths under its own prefix.
    if (is_post && ends_with(path, "/chat/completions")) return {Protocol::openai, Route::openai_chat, {}};
    if (is_post && ends_with(path, "/embeddings")) return {Protocol::openai, Route::openai_embeddings, {}};
    if (is_get && ends_with(path, "/models")) return {Protocol::openai, Route::openai_models, {}};
    return {};
}

wire::Plan error_plan(Protocol protocol, int status, std::string_view message) {
    switch (protocol) {
        case Protocol::anthropic:
            return wire::anthropic_error(status, message);
        case Protocol::gemini:
            return wire::gemini_error(status, message);
        case Protocol::openai:
            return wire::openai_error(status, message);
        case Protocol::ollama:
            return wire::ollama_error(status, message);
        case Protocol::gateway:
            return wire::gateway_error(status, message);
        default:
            return wire::Plan::json(status, {{"error", message}});
    }
}

// Ollama takes keep_alive as a number of seconds or a duration text.
bool is_zero_keep_alive(const json& request) {
    if (!request.is_object() || !request.contains("keep_alive")) return false;
    const json& value = request.at("keep_alive");
    if (value.is_number()) return value.get<double>() == 0;
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        return text == "0" || text == "0s" || text == "0m" || text == "0h";
    }
    return false;
}

bool has_text(const json& request, const char* key) {
    if (!request.is_object() || !request.contains(key)) return false;
    const json& value = request.at(key);
    if (value.is_string()) return !value.get<std::string>().empty();
    if (value.is_array()) return !value.empty();
    return !value.is_null();
}

// A generate, chat or embedding request with nothing to work on only loads
// or unloads the model; it answers at once and takes no queued reply.
bool is_load_call(Route route, const json& request) {
    switch (route) {
        case Route::ollama_generate:
            return !has_text(request, "prompt");
        case Route::ollama_chat:
            return !has_text(request, "messages");
        case Route::ollama_embed:
            return !has_text(request, "input");
        case Route::ollama_embeddings:
            return !has_text(request, "prompt");
        default:
            return false;
    }
}

bool takes_reply(Route route) {
    switch (route) {
        case Route::openai_models:
        case Route::ollama_tags:
        case Route::ollama_ps:
        case Route::gateway_keys:
        case Route::control:
        case Route::not_found:
            return false;
        default:
            return true;
    }
}

// The position just inside the first multi-byte character, or npos.
std::size_t split_point(std::string_view bytes) {
    for (std::size_t index = 0; index < bytes.size(); ++index)
        if (static_cast<unsigned char>(bytes[index]) >= 0xC0) return index + 1;
    return std::string_view::npos;
}

}  // namespace

struct FakeProviderServer::Impl {
    struct Connection {
        std::shared_ptr<tcp::socket> socket;
        std::thread thread;
        std::atomic<bool> is_done{false};
    };

    explicit Impl(Options given) : options(std::move(given)), acceptor(io) {
        default_reply = Reply::text("Hello from the fake provider.");
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
        beast::error_code error;
        acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error)
            throw std::system_error(error,
                                    "fake provider cannot listen on port " + std::to_string(options.port));
        port = acceptor.local_endpoint().port();
        accept_thread = std::thread([this] { accept_loop(); });
    }

    ~Impl() { stop(); }

    void stop() {
        {
            std::lock_guard lock(mutex);
            if (is_stopping) return;
            is_stopping = true;
        }
        changed.notify_all();
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        if (accept_thread.joinable()) accept_thread.join();
        std::list<std::unique_ptr<Connection>> open;
        {
            std::lock_guard lock(mutex);
            open.swap(connections);
        }
        for (auto& connection : open) ::shutdown(connection->socket->native_handle(), SHUT_RDWR);
        for (auto& connection : open)
            if (connection->thread.joinable()) connection->thread.join();
        beast::error_code ignored;
        acceptor.close(ignored);
    }

    void accept_loop() {
        for (;;) {
            auto socket = std::make_shared<tcp::socket>(io);
            beast::error_code error;
            acceptor.accept(*socket, error);
            std::lock_guard lock(mutex);
            if (is_stopping) return;
            if (error) continue;
            socket->set_option(tcp::no_delay(true), error);
            reap_finished();
            auto connection = std::make_unique<Connection>();
            connection->socket = socket;
            Connection* raw = connection.get();
            connection->thread = std::thread([this, raw] {
                serve(*raw->socket);
                beast::error_code ignored;
                raw->socket->shutdown(tcp::socket::shutdown_both, ignored);
                raw->is_done = true;
            });
            connections.push_back(std::move(connection));
        }
    }

    // Called with the mutex held.
    void reap_finished() {
        for (auto it = connections.begin(); it != connections.end();) {
            if ((*it)->is_done) {
                (*it)->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Waits, unless the server stops first; false when it stops.
    bool pause(Milliseconds duration) {
        std::unique_lock lock(mutex);
        if (duration.count() <= 0) return !is_stopping;
        return !changed.wait_for(lock, duration, [this] { return is_stopping; });
    }

    void serve(tcp::socket& socket) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(256ull << 20);
            beast::error_code error;
            http::read(socket, buffer, parser, error);
            if (error) return;
            auto request = parser.release();
            if (!answer(socket, request) || !request.keep_alive()) return;
        }
    }

    bool answer(tcp::socket& socket, const http::request<http::string_body>& request) {
        RecordedRequest recorded;
        recorded.method = std::string(request.method_string());
        recorded.target = std::string(request.target());
        for (const auto& field : request) recorded.headers.emplace_back(field.name_string(), field.value());
        recorded.body = request.body();

        const RouteMatch match = match_route(recorded.method, recorded.target);
        recorded.protocol = match.protocol;
        if (match.route == Route::control) return write_plan(socket, control(recorded), Reply{});

        const json body = recorded.json();
        {
            std::lock_guard lock(mutex);
            recorded_requests.push_back(recorded);
        }
        changed.notify_all();

        const bool is_load = is_load_call(match.route, body);
        Reply reply = takes_reply(match.route) && !is_load ? take_reply() : Reply{};
        std::string model = match.path_model;
        if (model.empty() && body.is_object()) {
            const json& source =
                match.protocol == Protocol::gateway ? body.value("request", json::object()) : body;
            if (source.is_object() && source.contains("model") && source.at("model").is_string())
                model = source.at("model").get<std::string>();
        }
        if (model.empty()) model = options.model_name;
        if (match.protocol == Protocol::ollama) track_loaded_model(match.route, model, body);

        wire::Plan plan;
        if (match.route == Route::not_found) {
            plan = wire::Plan::json(404, {{"error", fmt::format("The fake provider has no route {} {}",
                                                                recorded.method, recorded.target)}});
        } else if (reply.faults.status) {
            const StatusFault& fault = *reply.faults.status;
            plan = error_plan(match.protocol, fault.status, "Fault injected by the fake provider");
            if (!fault.body.empty()) plan.frames = {wire::Frame{.bytes = fault.body, .delay_before = {}}};
            plan.headers.insert(plan.headers.end(), fault.headers.begin(), fault.headers.end());
        } else if (is_load) {
            plan = load_answer(match.route, model, body);
        } else {
            plan = render(match, reply, wire::Context{body, model, options, next_id});
        }
        return write_plan(socket, plan, reply);
    }

    Reply take_reply() {
        std::lock_guard lock(mutex);
        if (queue.empty()) return default_reply;
        Reply reply = std::move(queue.front());
        queue.pop_front();
        return reply;
    }

    void track_loaded_model(Route route, const std::string& model, const json& body) {
        if (route == Route::ollama_tags || route == Route::ollama_ps) return;
        std::lock_guard lock(mutex);
        auto found = std::ranges::find(loaded_models, model);
        if (is_zero_keep_alive(body)) {
            if (found != loaded_models.end()) loaded_models.erase(found);
        } else if (found == loaded_models.end()) {
            loaded_models.push_back(model);
        }
    }

    wire::Plan load_answer(Route route, const std::string& model, const json& body) {
        const char* reason = is_zero_keep_alive(body) ? "unload" : "load";
        switch (route) {
            case Route::ollama_embed:
                return wire::Plan::json(200, {{"model", model}, {"embeddings", json::array()}});
            case Route::ollama_embeddings:
                return wire::Plan::json(200, {{"embedding", json::array()}});
            case Route::ollama_chat:
                return wire::Plan::json(200, {{"model", model},
                                              {"created_at", wire::rfc3339_now()},
                                              {"message", {{"role", "assistant"}, {"content", ""}}},
                                              {"done_reason", reason},
                                              {"done", true}});
            default:
                return wire::Plan::json(200, {{"model", model},
                                              {"created_at", wire::rfc3339_now()},
                                              {"response", ""},
                                              {"done", true},
                                              {"done_reason", reason}});
        }
    }

    wire::Plan render(const RouteMatch& match, const Reply& reply, const wire::Context& context) {
        const json& body = context.request;
        const bool asks_stream = body.is_object() && body.value("stream", false);
        // Ollama streams unless told not to.
        const bool ollama_stream = !body.is_object() || body.value("stream", true);
        switch (match.route) {
            case Route::anthropic_messages:
                return wire::anthropic_messages(reply, context, asks_stream);
            case Route::gemini_sse:
                return wire::gemini_generate(reply, context, wire::GeminiForm::sse);
            case Route::gemini_json_array:
                return wire::gemini_generate(reply, context, wire::GeminiForm::json_array);
            case Route::gemini_single:
                return wire::gemini_generate(reply, context, wire::GeminiForm::single);
            case Route::openai_chat:
                return wire::openai_chat(reply, context, asks_stream);
            case Route::openai_embeddings:
                return wire::openai_embeddings(reply, context);
            case Route::openai_models:
                return wire::openai_models(options);
            case Route::ollama_chat:
                return wire::ollama_chat(reply, context, ollama_stream);
            case Route::ollama_generate:
                return wire::ollama_generate(reply, context, ollama_stream);
            case Route::ollama_embed:
                return wire::ollama_embed(reply, context);
            case Route::ollama_embeddings:
                return wire::ollama_embeddings(reply, context);
            case Route::ollama_tags:
                return wire::ollama_tags(options);
            case Route::ollama_ps: {
                std::lock_guard lock(mutex);
                return wire::ollama_ps(loaded_models);
            }
            case Route::gateway_conversation:
                return wire::gateway_conversation(reply, context);
            case Route::gateway_completion:
                return wire::gateway_completion(reply, context);
            case Route::gateway_keys:
                return wire::Plan::empty(204);
            case Route::control:
            case Route::not_found:
                break;
        }
        return wire::Plan::empty(404);
    }

    wire::Plan control(const RecordedRequest& request) {
        const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
        try {
            if (request.method == "POST" && path == "/_fake/replies") {
                json value = json::parse(request.body);
                std::lock_guard lock(mutex);
                if (value.is_array())
                    for (const auto& item : value) queue.push_back(Reply::from_json(item));
                else
                    queue.push_back(Reply::from_json(value));
                return wire::Plan::empty(204);
            }
            if (request.method == "DELETE" && path == "/_fake/replies") {
                std::lock_guard lock(mutex);
                queue.clear();
                return wire::Plan::empty(204);
            }
            if (request.method == "PUT" && path == "/_fake/default-reply") {
                Reply reply = Reply::from_json(json::parse(request.body));
                std::lock_guard lock(mutex);
                default_reply = std::move(reply);
                return wire::Plan::empty(204);
            }
            if (request.method == "GET" && path == "/_fake/requests") {
                json list = json::array();
                std::lock_guard lock(mutex);
                for (const auto& recorded : recorded_requests) list.push_back(recorded.to_json());
                return wire::Plan::json(200, list);
            }
            if (request.method == "DELETE" && path == "/_fake/requests") {
                std::lock_guard lock(mutex);
                recorded_requests.clear();
                return wire::Plan::empty(204);
            }
        } catch (const json::exception& error) {
            return wire::Plan::json(400, {{"error", std::string("Malformed reply: ") + error.what()}});
        }
        return wire::Plan::json(404, {{"error", "No such control route"}});
    }

    // Writes one answer with the reply's faults; false when the connection
    // must not be used again (cut, broken or stopping).
    bool write_plan(tcp::socket& socket, const wire::Plan& plan, const Reply& reply) {
        const Faults& faults = reply.faults;
        const bool is_stream = plan.is_stream;
        if (!pause(faults.stall_before_head)) return false;

        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", plan.status, wire::status_reason(plan.status));
        for (const auto& [name, value] : plan.headers) head += fmt::format("{}: {}\r\n", name, value);
        if (is_stream) {
            head += "transfer-encoding: chunked\r\n";
        } else {
            std::size_t length = 0;
            for (const auto& frame : plan.frames) length += frame.bytes.size();
            head += fmt::format("content-length: {}\r\n", length);
        }
        head += "connection: keep-alive\r\n\r\n";
        if (!send(socket, head)) return false;
        if (!pause(faults.stall_before_body)) return false;

        BodyWriter body(*this, socket, faults, is_stream);
        for (const auto& frame : plan.frames) {
            if (!pause(frame.delay_before + (is_stream ? reply.chunk_delay : Milliseconds{0}))) return false;
            if (!body.write(frame.bytes)) return false;
        }
        if (body.is_cut_at_end()) return false;
        return !is_stream || send(socket, "0\r\n\r\n");
    }

    bool send(tcp::socket& socket, std::string_view bytes) {
        beast::error_code error;
        asio::write(socket, asio::buffer(bytes.data(), bytes.size()), error);
        return !error;
    }

    // The body's bytes with the cut and split faults applied.
    class BodyWriter {
    public:
        BodyWriter(Impl& server, tcp::socket& socket, const Faults& faults, bool is_stream)
            : server_(server), socket_(socket), faults_(faults), is_stream_(is_stream) {}

        bool write(std::string_view bytes) {
            if (bytes.empty()) return true;
            const std::size_t start = sent_.size();
            sent_ += bytes;
            if (const auto cut = cut_position(); cut && *cut <= sent_.size()) {
                const std::size_t keep = *cut > start ? *cut - start : 0;
                // The chunk is announced whole and sent in part: the client
                // must see a broken body, never a short but complete one.
                if (is_stream_) server_.send(socket_, fmt::format("{:x}\r\n", bytes.size()));
                server_.send(socket_, bytes.substr(0, keep));
                return false;
            }
            if (faults_.split_multibyte_characters) {
                if (const auto split = split_point(bytes); split != std::string_view::npos) {
                    return emit(bytes.substr(0, split)) && server_.pause(server_.options.split_pause) &&
                           emit(bytes.substr(split));
                }
            }
            return emit(bytes);
        }

        // A cut placed exactly at the end of the body still closes the
        // connection before the stream's last chunk.
        bool is_cut_at_end() const {
            const auto cut = cut_position();
            return cut && *cut >= sent_.size();
        }

    private:
        bool emit(std::string_view bytes) {
            if (!is_stream_) return server_.send(socket_, bytes);
            return server_.send(socket_, fmt::format("{:x}\r\n", bytes.size())) &&
                   server_.send(socket_, bytes) && server_.send(socket_, "\r\n");
        }

        std::optional<std::size_t> cut_position() const {
            if (faults_.cut_after_bytes) return *faults_.cut_after_bytes;
            if (faults_.cut_after_text) {
                const auto found = sent_.find(*faults_.cut_after_text);
                if (found != std::string::npos) return found + faults_.cut_after_text->size();
            }
            return std::nullopt;
        }

        Impl& server_;
        tcp::socket& socket_;
        const Faults& faults_;
        bool is_stream_;
        std::string sent_;
    };

    Options options;
    std::uint16_t port = 0;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::thread accept_thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;  // a request was recorded, or the server stops
    bool is_stopping = false;
    std::deque<Reply> queue;
    Reply default_reply;
    std::vector<RecordedRequest> recorded_requests;
    std::vector<std::string> loaded_models;
    std::list<std::unique_ptr<Connection>> connections;
    std::atomic<std::uint64_t> next_id{0};
};

FakeProviderServer::FakeProviderServer(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

FakeProviderServer::~FakeProviderServer() = default;

std::uint16_t FakeProviderServer::port() const {
    return impl_->port;
}

std::string FakeProviderServer::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeProviderServer::enqueue(Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(reply));
}

void FakeProviderServer::set_default_reply(Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->default_reply = std::move(reply);
}

std::size_t FakeProviderServer::queued() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->queue.size();
}

std::vector<RecordedRequest> FakeProviderServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded_requests;
}

bool FakeProviderServer::wait_for_requests(std::size_t count, Milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->recorded_requests.size() >= count; });
}

void FakeProviderServer::clear_requests() {
    std::lock_guard lock(impl_->mutex);
    impl_->recorded_requests.clear();
}

void FakeProviderServer::stop() {
    impl_->stop();
}

}  // namespace support::fake_provider
