#include "conversations/conversation_scope.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "agent/agent_session_service.hpp"
#include "agent/session_row_reading.hpp"
#include "db/pool.hpp"

namespace orvel_backend::routes::agent {
namespace {

namespace sessions = services::agent_session_service;
namespace rows = orvel_backend::agent::row_reading;
using models::ScopeExtensionMode;
using models::ScopeMode;

bool holds(const std::vector<Uuid>& list, const Uuid& id) {
    return std::ranges::find(list, id) != list.end();
}

void give(std::vector<Uuid>& list, const Uuid& id) {
    if (!holds(list, id)) list.push_back(id);
}

void take(std::vector<Uuid>& list, const Uuid& id) {
    std::erase(list, id);
}

nlohmann::json id_texts(const std::vector<Uuid>& ids) {
    auto array = nlohmann::json::array();
    for (const auto& id : ids) array.push_back(id.to_string());
    return array;
}

// Every id must name one of the user's entity types: a scope must not come
// to hold another user's type.
Result<void> check_owned_types(db::Connection& connection, UserId user, const std::vector<Uuid>& ids) {
    for (const auto& id : ids) {
        auto row = TRY(connection.query_opt(
            "SELECT 1 FROM custom_entity_types WHERE entity_type_id = $1 AND user_id = $2", id, user.value));
        if (!row)
            return std::unexpected(AppError::bad_request(
                fmt::format("entity type {} does not exist or is not owned by the user", id.to_string())));
    }
    return {};
}

// Reads, changes and stores the lists in one transaction with the row
// locked, so that two scope changes arriving together both count.
Result<ScopeLists> change_scope(const AppState& state, UserId user, const Uuid& conversation_id,
                                const std::vector<Uuid>& added_ids,
                                const std::function<ScopeLists(ScopeLists)>& change) {
    auto tx = TRY(state.pool.transaction());
    auto row = TRY(tx->query_opt(
        fmt::format("SELECT {}, {} FROM agent_sessions WHERE session_id = $1 AND "
                    "user_id = $2 FOR UPDATE",
                    rows::list_column("input_entity_type_ids"), rows::list_column("output_entity_type_ids")),
        conversation_id, user.value));
    if (!row) return std::unexpected(AppError::not_found("not found"));
    TRY(check_owned_types(tx.connection(), user, added_ids));
    ScopeLists lists{TRY(rows::uuid_list(*row, "input_entity_type_ids")),
                     TRY(rows::uuid_list(*row, "output_entity_type_ids"))};
    lists = change(std::move(lists));
    TRY(tx->execute(
        fmt::format("UPDATE agent_sessions SET input_entity_type_ids = {}, output_entity_type_ids = {}, "
                    "input_row_ids = NULL, updated_at = now() WHERE session_id = $1 AND user_id = $2",
                    rows::array_parameter(3, "uuid", false), rows::array_parameter(4, "uuid", false)),
        conversation_id, user.value, id_texts(lists.input_entity_type_ids),
        id_texts(lists.output_entity_type_ids)));
    TRY(tx.commit());
    return lists;
}

// The step is a record of the change, not part of it: failing to write it
// neither undoes the change nor fails the request.
void record_step(const AppState& state, const Uuid& conversation_id, std::string step_type,
                 nlohmann::json input, std::string content) {
    sessions::NewStep step{conversation_id};
    step.step_type = std::move(step_type);
    step.tool_input = std::move(input);
    step.content = std::move(content);
    (void)sessions::append_step(state.pool, step);
}

models::ScopeChangeResponse answer(std::string status, std::string_view mode, ScopeLists lists) {
    return {std::move(status), std::string(mode), std::move(lists.input_entity_type_ids),
            std::move(lists.output_entity_type_ids)};
}

}  // namespace

ScopeLists apply_scope_mode(ScopeLists lists, const Uuid& entity_type_id, ScopeMode mode) {
    bool reads = mode == ScopeMode::Read || mode == ScopeMode::ReadWrite;
    bool writes = mode == ScopeMode::Write || mode == ScopeMode::ReadWrite;
    reads ? give(lists.input_entity_type_ids, entity_type_id)
          : take(lists.input_entity_type_ids, entity_type_id);
    writes ? give(lists.output_entity_type_ids, entity_type_id)
           : take(lists.output_entity_type_ids, entity_type_id);
    return lists;
}

ScopeLists apply_scope_extension(ScopeLists lists, const std::vector<Uuid>& entity_type_ids,
                                 ScopeExtensionMode mode) {
    for (const auto& id : entity_type_ids) {
        if (mode != ScopeExtensionMode::Write) give(lists.input_entity_type_ids, id);
        if (mode != ScopeExtensionMode::Read) give(lists.output_entity_type_ids, id);
    }
    return lists;
}

Result<models::ScopeChangeResponse> set_scope_mode_inner(const AppState& state, UserId user,
                                                         const Uuid& conversation_id,
                                                         const models::SetScopeModeRequest& request) {
    std::vector<Uuid> added;
    if (request.mode != ScopeMode::None) added.push_back(request.entity_type_id);
    auto lists = TRY(change_scope(state, user, conversation_id, added, [&](ScopeLists current) {
        return apply_scope_mode(std::move(current), request.entity_type_id, request.mode);
    }));
    auto mode = models::to_string(request.mode);
    record_step(state, conversation_id, "scope_assignment",
                {{"entity_type_id", request.entity_type_id.to_string()}, {"mode", mode}},
                fmt::format("User set scope of {} to [{}]", request.entity_type_id.to_string(), mode));
    return answer("ok", mode, std::move(lists));
}

Result<models::ScopeChangeResponse> extend_scope_inner(const AppState& state, UserId user,
                                                       const Uuid& conversation_id,
                                                       const models::ExtendScopeRequest& request) {
    auto lists =
        TRY(change_scope(state, user, conversation_id, request.entity_type_ids, [&](ScopeLists current) {
            return apply_scope_extension(std::move(current), request.entity_type_ids, request.mode);
        }));
    auto mode = models::to_string(request.mode);
    record_step(
        state, conversation_id, "scope_extension",
        {{"added_entity_type_ids", id_texts(request.entity_type_ids)}, {"mode", mode}},
        fmt::format("User extended scope with {} entity type(s) [{}]", request.entity_type_ids.size(), mode));
    return answer("extended", mode, std::move(lists));
}

}  // namespace orvel_backend::routes::agent
