#include "workspace/template_service.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <chrono>

#include "db/pool.hpp"
#include "entities/query_builder.hpp"
#include "workspace/ownership.hpp"

namespace orvel_backend::services::template_service {
namespace {

using models::PromptTemplate;
namespace qb = services::query_builder;

const std::string kColumns = fmt::format(
    "template_id, user_id, name, description, prompt_text, input_entity_type_ids, output_entity_type_id, "
    "output_field_mappings, {} AS created_at, {} AS updated_at",
    qb::timestamp_to_micros("created_at"), qb::timestamp_to_micros("updated_at"));

models::UtcTime utc_time(std::int64_t micros) {
    return models::UtcTime(std::chrono::microseconds(micros));
}

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

Result<PromptTemplate> template_from_row(const db::Row& row) {
    PromptTemplate prompt_template;
    prompt_template.template_id = TRY(row.uuid("template_id"));
    prompt_template.user_id = TRY(row.uuid("user_id"));
    prompt_template.name = TRY(row.text("name"));
    prompt_template.description = TRY(row.opt_text("description"));
    prompt_template.prompt_text = TRY(row.text("prompt_text"));
    prompt_template.input_entity_type_ids = TRY(row.json("input_entity_type_ids"));
    prompt_template.output_entity_type_id = TRY(row.opt_uuid("output_entity_type_id"));
    prompt_template.output_field_mappings = TRY(row.json("output_field_mappings"));
    prompt_template.created_at = utc_time(TRY(row.int64("created_at")));
    prompt_template.updated_at = utc_time(TRY(row.int64("updated_at")));
    return prompt_template;
}

Result<void> require_own_types(db::Connection& connection, UserId user,
                               const std::optional<std::vector<Uuid>>& input_entity_type_ids,
                               const std::optional<Uuid>& output_entity_type_id) {
    for (const auto& id : input_entity_type_ids.value_or(std::vector<Uuid>{}))
        TRY(ownership::require_own_entity_type(connection, user, id, "input_entity_type_ids"));
    if (output_entity_type_id)
        TRY(ownership::require_own_entity_type(connection, user, *output_entity_type_id,
                                               "output_entity_type_id"));
    return {};
}

template <class T, class F>
std::optional<nlohmann::json> json_of(const std::optional<T>& value, F&& convert) {
    if (!value) return std::nullopt;
    return convert(*value);
}

// The field is a run of letters, digits and connector punctuation in the
// Unicode sense, not only ASCII ones; "." never matches a line feed.
const RE2& placeholder_pattern() {
    static const RE2 pattern(R"(\{\{(.+?)\.([\p{L}\p{M}\p{Nd}\p{Pc}]+)\}\})");
    return pattern;
}

std::string value_text(const nlohmann::json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    // nlohmann keeps object keys sorted, so this is compact JSON with sorted keys.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<PromptTemplate> get_template(const db::Pool& pool, UserId user, const Uuid& template_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM prompt_templates WHERE template_id = $1 AND user_id = $2", kColumns),
        template_id, user.value));
    if (!row) return std::unexpected(not_found());
    return template_from_row(*row);
}

Result<std::vector<PromptTemplate>> list_templates(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {} FROM prompt_templates WHERE user_id = $1 ORDER BY name, template_id",
                    kColumns),
        user.value));
    std::vector<PromptTemplate> templates;
    for (const auto& row : result.rows()) templates.push_back(TRY(template_from_row(row)));
    return templates;
}

Result<PromptTemplate> create_template(db::Connection& connection, UserId user,
                                       const models::CreateTemplateRequest& request) {
    TRY(require_own_types(connection, user, request.input_entity_type_ids, request.output_entity_type_id));
    auto input_ids =
        models::entity_type_ids_json(request.input_entity_type_ids.value_or(std::vector<Uuid>{}));
    auto mappings = models::output_field_mappings_json(
        request.output_field_mappings.value_or(std::vector<models::OutputFieldMapping>{}));
    auto row = TRY(connection.query_one(
        fmt::format(
            "INSERT INTO prompt_templates (user_id, name, description, prompt_text, input_entity_type_ids, "
            "output_entity_type_id, output_field_mappings) VALUES ($1, $2, $3, $4, $5, $6, $7) "
            "RETURNING {}",
            kColumns),
        user.value, request.name, request.description, request.prompt_text, input_ids,
        request.output_entity_type_id, mappings));
    return template_from_row(row);
}

Result<PromptTemplate> create_template(const db::Pool& pool, UserId user,
                                       const models::CreateTemplateRequest& request) {
    auto connection = TRY(pool.acquire());
    return create_template(*connection, user, request);
}

Result<PromptTemplate> update_template(const db::Pool& pool, UserId user, const Uuid& template_id,
                                       const models::UpdateTemplateRequest& request) {
    auto connection = TRY(pool.acquire());
    TRY(require_own_types(*connection, user, request.input_entity_type_ids, request.output_entity_type_id));
    auto input_ids = json_of(request.input_entity_type_ids, models::entity_type_ids_json);
    auto mappings = json_of(request.output_field_mappings, models::output_field_mappings_json);
    auto row = TRY(connection->query_opt(
        fmt::format("UPDATE prompt_templates SET name = COALESCE($3, name), "
                    "description = COALESCE($4, description), prompt_text = COALESCE($5, prompt_text), "
                    "input_entity_type_ids = COALESCE($6, input_entity_type_ids), "
                    "output_entity_type_id = COALESCE($7, output_entity_type_id), "
                    "output_field_mappings = COALESCE($8, output_field_mappings) "
                    "WHERE template_id = $1 AND user_id = $2 RETURNING {}",
                    kColumns),
        template_id, user.value, request.name, request.description, request.prompt_text, input_ids,
        request.output_entity_type_id, mappings));
    if (!row) return std::unexpected(not_found());
    return template_from_row(*row);
}

Result<void> delete_template(const db::Pool& pool, UserId user, const Uuid& template_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "DELETE FROM prompt_templates WHERE template_id = $1 AND user_id = $2", template_id, user.value));
    if (result.affected() == 0) return std::unexpected(not_found());
    return {};
}

std::string render_template(std::string_view text, const std::map<std::string, nlohmann::json>& aliases) {
    const auto& pattern = placeholder_pattern();
    std::string rendered;
    rendered.reserve(text.size());
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece groups[3];
    std::size_t position = 0;
    while (position <= text.size() &&
           pattern.Match(input, position, text.size(), RE2::UNANCHORED, groups, 3)) {
        auto match_start = static_cast<std::size_t>(groups[0].data() - text.data());
        auto match_end = match_start + groups[0].size();
        rendered.append(text.substr(position, match_start - position));

        std::string replacement(groups[0].data(), groups[0].size());
        auto alias = aliases.find(std::string(groups[1].data(), groups[1].size()));
        if (alias != aliases.end() && alias->second.is_object()) {
            auto field = alias->second.find(std::string(groups[2].data(), groups[2].size()));
            if (field != alias->second.end()) replacement = value_text(*field);
        }
        rendered.append(replacement);
        // A placeholder is never empty, so the scan always moves on.
        position = match_end;
    }
    if (position < text.size()) rendered.append(text.substr(position));
    return rendered;
}

}  // namespace orvel_backend::services::template_service
