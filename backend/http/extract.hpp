#pragma once

// Reading the parts of a request that handlers ask for: the query string,
// a JSON body, a multipart form. A refusal is a finished plain-text response
// (the framework's own wording), not a backend error.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace orvel_backend::http {

template <class T>
using Extract = std::expected<T, Response>;

// Unwraps an Extract inside a handler, or answers with its refusal.
#define EXTRACT(expression)                                                  \
    ({                                                                       \
        auto&& extract_result_ = (expression);                               \
        if (!extract_result_) return std::move(extract_result_).error();     \
        std::move(extract_result_).value();                                  \
    })

class QueryParams {
public:
    explicit QueryParams(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}
    // The first value of a key.
    std::optional<std::string> get(std::string_view key) const;
    std::vector<std::string> all(std::string_view key) const;
    const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
};

// Form-style decoding ("+" is a space). A malformed escape is refused 400
// with "Failed to deserialize query string: ...".
Extract<QueryParams> query_params(const Request& request);
Response query_rejection(std::string_view message);

// Why a JSON body could not be read, as the record reader reports it.
struct JsonRejection {
    enum class Kind { Syntax, Data };
    Kind kind;
    std::string message;
};

inline constexpr std::string_view kJsonContentTypeRefusal = "Expected request with `Content-Type: application/json`";

// The body text when the request says it is JSON ("application/json" or a
// "+json" type), else the 415 refusal.
Extract<std::string_view> json_text(const Request& request);
Response json_rejection(const JsonRejection& rejection);

// `parse` turns the body text into the record: std::expected<T, JsonRejection>(std::string_view).
template <class Parse>
auto json_body(const Request& request, Parse&& parse)
    -> Extract<typename decltype(parse(std::string_view{}))::value_type> {
    auto text = json_text(request);
    if (!text) return std::unexpected(std::move(text).error());
    auto parsed = parse(*text);
    if (!parsed) return std::unexpected(json_rejection(parsed.error()));
    return std::move(*parsed);
}

struct MultipartField {
    std::string name;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    std::string data;
};

inline constexpr std::string_view kMultipartBoundaryRefusal = "Invalid `boundary` for `multipart/form-data` request";

Extract<std::vector<MultipartField>> multipart_fields(const Request& request);

}  // namespace orvel_backend::http
