#include "http/extract.hpp"

#include <boost/url/encoding_opts.hpp>
#include <boost/url/params_encoded_view.hpp>
#include <boost/url/parse_query.hpp>

#include <fmt/format.h>

#include "core/text.hpp"

namespace orvel_backend::http {

namespace {

constexpr std::string_view kMultipartParseRefusal = "Error parsing `multipart/form-data` request";

// The media type without parameters, lower-case: "application/json".
std::string media_type(std::string_view content_type) {
    auto semicolon = content_type.find(';');
    return text::to_lower_ascii(text::trim(content_type.substr(0, semicolon)));
}

// A parameter of a header value ("boundary=...", "name=\"...\""), unquoted.
std::optional<std::string> header_parameter(std::string_view value, std::string_view name) {
    std::size_t position = value.find(';');
    while (position != std::string_view::npos) {
        std::string_view rest = value.substr(position + 1);
        auto next = rest.find(';');
        // A quoted value may hold ';'.
        auto piece = text::trim(rest.substr(0, next));
        auto equals = piece.find('=');
        if (equals != std::string_view::npos &&
            text::eq_ignore_ascii_case(text::trim(piece.substr(0, equals)), name)) {
            std::string_view raw = text::trim(rest.substr(rest.find('=') + 1));
            if (!raw.empty() && raw.front() == '"') {
                std::string unquoted;
                for (std::size_t i = 1; i < raw.size(); ++i) {
                    if (raw[i] == '\\' && i + 1 < raw.size()) {
                        unquoted.push_back(raw[++i]);
                    } else if (raw[i] == '"') {
                        return unquoted;
                    } else {
                        unquoted.push_back(raw[i]);
                    }
                }
                return std::nullopt;
            }
            return std::string(text::trim(raw.substr(0, raw.find(';'))));
        }
        position = next == std::string_view::npos ? next : position + 1 + next;
    }
    return std::nullopt;
}

Response multipart_refusal() { return Response::text(400, std::string(kMultipartParseRefusal)); }

}  // namespace

std::optional<std::string> QueryParams::get(std::string_view key) const {
    for (const auto& [name, value] : pairs_) {
        if (name == key) return value;
    }
    return std::nullopt;
}

std::vector<std::string> QueryParams::all(std::string_view key) const {
    std::vector<std::string> values;
    for (const auto& [name, value] : pairs_) {
        if (name == key) values.push_back(value);
    }
    return values;
}

Response query_rejection(std::string_view message) {
    return Response::text(400, fmt::format("Failed to deserialize query string: {}", message));
}

Extract<QueryParams> query_params(const Request& request) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (request.query.empty()) return QueryParams(std::move(pairs));
    auto parsed = boost::urls::parse_query(request.query);
    if (!parsed) return std::unexpected(query_rejection(parsed.error().message()));
    boost::urls::encoding_opts form;
    form.space_as_plus = true;
    for (auto param : *parsed) {
        // "a&&b" holds empty pieces, which carry no pair.
        if (param.key.empty() && !param.has_value) continue;
        pairs.emplace_back(param.key.decode(form), param.has_value ? param.value.decode(form) : std::string());
    }
    return QueryParams(std::move(pairs));
}

Extract<std::string_view> json_text(const Request& request) {
    auto content_type = request.header("content-type");
    if (content_type) {
        auto type = media_type(*content_type);
        bool is_json = type == "application/json" ||
                       (type.starts_with("application/") && type.ends_with("+json"));
        if (is_json) return std::string_view(request.body);
    }
    return std::unexpected(Response::text(415, std::string(kJsonContentTypeRefusal)));
}

Response json_rejection(const JsonRejection& rejection) {
    if (rejection.kind == JsonRejection::Kind::Syntax) {
        return Response::text(400, fmt::format("Failed to parse the request body as JSON: {}", rejection.message));
    }
    return Response::text(422,
                          fmt::format("Failed to deserialize the JSON body into the target type: {}", rejection.message));
}

Extract<std::vector<MultipartField>> multipart_fields(const Request& request) {
    auto content_type = request.header("content-type");
    if (!content_type || media_type(*content_type) != "multipart/form-data") {
        return std::unexpected(Response::text(400, std::string(kMultipartBoundaryRefusal)));
    }
    auto boundary = header_parameter(*content_type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200) {
        return std::unexpected(Response::text(400, std::string(kMultipartBoundaryRefusal)));
    }
    const std::string delimiter = "--" + *boundary;
    std::string_view body = request.body;

    auto first = body.find(delimiter);
    if (first == std::string_view::npos) return std::unexpected(multipart_refusal());
    std::string_view rest = body.substr(first + delimiter.size());
    std::vector<MultipartField> fields;
    for (;;) {
        if (rest.starts_with("--")) return fields;  // the closing delimiter
        if (!rest.starts_with("\r\n")) return std::unexpected(multipart_refusal());
        rest.remove_prefix(2);
        auto head_end = rest.find("\r\n\r\n");
        if (head_end == std::string_view::npos) return std::unexpected(multipart_refusal());
        std::string_view head = rest.substr(0, head_end);
        rest.remove_prefix(head_end + 4);
        auto next = rest.find("\r\n" + delimiter);
        if (next == std::string_view::npos) return std::unexpected(multipart_refusal());

        MultipartField field;
        bool has_name = false;
        while (!head.empty()) {
            auto line_end = head.find("\r\n");
            auto line = head.substr(0, line_end);
            head = line_end == std::string_view::npos ? std::string_view{} : head.substr(line_end + 2);
            auto colon = line.find(':');
            if (colon == std::string_view::npos) return std::unexpected(multipart_refusal());
            auto name = text::trim(line.substr(0, colon));
            auto value = text::trim(line.substr(colon + 1));
            if (text::eq_ignore_ascii_case(name, "content-disposition")) {
                if (auto field_name = header_parameter(value, "name")) {
                    field.name = *field_name;
                    has_name = true;
                }
                field.filename = header_parameter(value, "filename");
            } else if (text::eq_ignore_ascii_case(name, "content-type")) {
                field.content_type = std::string(value);
            }
        }
        if (!has_name) return std::unexpected(multipart_refusal());
        field.data = std::string(rest.substr(0, next));
        fields.push_back(std::move(field));
        rest.remove_prefix(next + 2 + delimiter.size());
    }
}

}  // namespace orvel_backend::http
