#pragma once

// A user's prompt templates, and the one placeholder renderer that fills a
// template's text for a set of input rows. Every statement filters by the
// user: another user's template reads exactly like a missing one.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "workspace/prompt_template.hpp"

namespace orvel_backend::db {
class Connection;
class Pool;
}  // namespace orvel_backend::db

namespace orvel_backend::services::template_service {

inline constexpr std::string_view kNotFoundMessage = "not found";

using orvel_backend::UserId;

// NotFound "not found" for an unknown id and another user's alike.
Result<models::PromptTemplate> get_template(const db::Pool& pool, UserId user, const Uuid& template_id);
// By name (ties by id); empty when the user has none.
Result<std::vector<models::PromptTemplate>> list_templates(const db::Pool& pool, UserId user);

// Every entity type a request names, input or output, must be the user's:
// BadRequest naming `input_entity_type_ids` or `output_entity_type_id`
// otherwise, and nothing is written. Names and prompts are stored as given.
Result<models::PromptTemplate> create_template(const db::Pool& pool, UserId user,
                                               const models::CreateTemplateRequest& request);
Result<models::PromptTemplate> create_template(db::Connection& connection, UserId user,
                                               const models::CreateTemplateRequest& request);
// Changes the given columns only, with the same checks; updated_at moves even
// when nothing is given. NotFound "not found" as for get_template.
Result<models::PromptTemplate> update_template(const db::Pool& pool, UserId user, const Uuid& template_id,
                                               const models::UpdateTemplateRequest& request);
// NotFound "not found" when the user has no such template.
Result<void> delete_template(const db::Pool& pool, UserId user, const Uuid& template_id);

// Fills each placeholder "{{alias.field}}" (the alias as short as possible,
// so with several dots the field is the last part; the field letters,
// digits and "_") with the field of the row offered under that alias: a
// string without quotes, null as nothing, numbers and booleans as their JSON
// text, arrays and objects as compact JSON with sorted keys. A placeholder
// whose alias or field is unknown, or whose row is not an object, stays as
// written. Matches are taken left to right without overlap, and what a
// replacement inserts is not filled again.
std::string render_template(std::string_view text, const std::map<std::string, nlohmann::json>& aliases);

}  // namespace orvel_backend::services::template_service
