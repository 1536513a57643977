#include "http/message.hpp"

#include <array>
#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace orvel_backend::http {

namespace {

constexpr std::array<std::pair<Method, std::string_view>, 7> kMethodNames{{
    {Method::Get, "GET"},
    {Method::Head, "HEAD"},
    {Method::Post, "POST"},
    {Method::Put, "PUT"},
    {Method::Patch, "PATCH"},
    {Method::Delete, "DELETE"},
    {Method::Options, "OPTIONS"},
}};

}  // namespace

std::string_view method_name(Method method) {
    for (auto [known, name] : kMethodNames) {
        if (known == method) return name;
    }
    return "OTHER";
}

Method method_from_name(std::string_view name) {
    for (auto [method, known] : kMethodNames) {
        if (known == name) return method;
    }
    return Method::Other;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
    for (const auto& [key, value] : entries_) {
        if (text::eq_ignore_ascii_case(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
    remove(name);
    entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void Headers::remove(std::string_view name) {
    std::erase_if(entries_, [&](const auto& entry) { return text::eq_ignore_ascii_case(entry.first, name); });
}

std::optional<std::string_view> Request::visible_header(std::string_view name) const {
    auto value = header(name);
    if (!value) return std::nullopt;
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    }
    return value;
}

std::string_view Request::path_param(std::string_view name) const {
    for (const auto& [key, value] : path_params_) {
        if (key == name) return value;
    }
    return {};
}

Response Response::json(const nlohmann::json& value, int status) {
    return bytes(status, "application/json", value.dump());
}

Response Response::text(int status, std::string text) {
    return bytes(status, "text/plain; charset=utf-8", std::move(text));
}

Response Response::empty(int status) {
    Response response;
    response.status = status;
    return response;
}

Response Response::bytes(int status, std::string content_type, std::string body) {
    Response response;
    response.status = status;
    response.headers.set("content-type", std::move(content_type));
    response.body = std::move(body);
    return response;
}

Response Response::sse(std::shared_ptr<SseStream> stream) {
    Response response;
    response.headers.set("content-type", "text/event-stream");
    response.headers.set("cache-control", "no-cache");
    response.event_stream = std::move(stream);
    return response;
}

Response Response::upgrade(std::shared_ptr<WebSocketHandler> handler) {
    Response response;
    response.status = 101;
    response.websocket = std::move(handler);
    return response;
}

Response Response::from_error(AppError error) {
    auto wire = error::into_response(std::move(error));
    auto response = bytes(wire.status, "application/json", std::move(wire.body));
    response.request_id = std::move(wire.request_id);
    return response;
}

}  // namespace orvel_backend::http
