#pragma once

// A user's file templates. Every statement filters by the user: another
// user's template reads exactly like a missing one.

#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "workspace/file_template.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::file_template_service {

inline constexpr std::string_view kNotFoundMessage = "not found";

using orvel_backend::UserId;

// NotFound "not found" for an unknown id and another user's alike.
Result<models::FileTemplate> get_file_template(const db::Pool& pool, UserId user, const Uuid& template_id);
// By name (ties by id).
Result<std::vector<models::FileTemplate>> list_file_templates(const db::Pool& pool, UserId user);
Result<models::FileTemplate> create_file_template(const db::Pool& pool, UserId user,
                                                  const models::CreateFileTemplateRequest& request);
// Changes the given columns only; updated_at moves even when nothing is
// given. NotFound "not found" as for get_file_template.
Result<models::FileTemplate> update_file_template(const db::Pool& pool, UserId user, const Uuid& template_id,
                                                  const models::UpdateFileTemplateRequest& request);
Result<void> delete_file_template(const db::Pool& pool, UserId user, const Uuid& template_id);

}  // namespace orvel_backend::services::file_template_service
