#include "workspace/ownership.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"

namespace orvel_backend::services::ownership {
namespace {

AppError refusal(std::string_view field, std::string_view kind, const Uuid& id) {
    return AppError::bad_request(fmt::format("{} names no {} of yours: {}", field, kind, id.to_string()));
}

}  // namespace

Result<void> require_own_entity_type(db::Connection& connection, UserId user, const Uuid& entity_type_id,
                                     std::string_view field) {
    auto found = TRY(
        connection.query_opt("SELECT 1 FROM custom_entity_types WHERE entity_type_id = $1 AND user_id = $2",
                             entity_type_id, user.value));
    if (!found) return std::unexpected(refusal(field, "entity type", entity_type_id));
    return {};
}

Result<void> require_readable_blueprint(db::Connection& connection, UserId user, const Uuid& blueprint_id,
                                        std::string_view field) {
    auto found = TRY(connection.query_opt(
        "SELECT 1 FROM orchestration_blueprints WHERE blueprint_id = $1 AND (is_system OR user_id = $2)",
        blueprint_id, user.value));
    if (!found) return std::unexpected(refusal(field, "blueprint", blueprint_id));
    return {};
}

}  // namespace orvel_backend::services::ownership
