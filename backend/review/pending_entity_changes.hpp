#pragma once

// The queue of proposed entity changes: row creations, updates and deletions
// and field additions and renames that the agent, the MCP server, transforms
// and workflow runs propose instead of making. A change waits as "pending"
// until its owner approves it (it is then applied through the same row and
// type services as the HTTP routes) or rejects it.
//
// Every operation addresses a change by its id together with its owner; a
// change that does not exist, belongs to another user or is not in the state
// the operation needs is NotFound "not found", the cases not told apart.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/record.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}  // namespace orvel_backend::db

namespace orvel_backend::models {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

// One row of pending_entity_changes; its JSON writes these fourteen keys in
// this order, with null for each absent value.
struct PendingEntityChange {
    Uuid change_id;
    Uuid user_id;
    Uuid entity_type_id;
    std::optional<Uuid> entity_row_id;
    std::string change_type;  // create, update, delete, add_column, rename_column
    std::optional<nlohmann::json> proposed_values;
    std::optional<nlohmann::json> field_confidence;
    std::string source_type;  // agent, template, workflow, ingest, extraction
    std::optional<Uuid> source_id;
    std::optional<std::string> triggering_tool_call_id;
    std::string status;  // pending, approved, rejected
    std::optional<Uuid> reviewed_by;
    std::optional<UtcTime> reviewed_at;
    UtcTime created_at{};
};
MORVEX_RECORD(PendingEntityChange);

// Another pending change of the same row, as the detail lists it.
struct PendingChangeSummary {
    Uuid change_id;
    std::string change_type{};
    std::string source_type{};
    std::optional<nlohmann::json> proposed_values;
    UtcTime created_at{};
};
MORVEX_RECORD(PendingChangeSummary);

// A proposed field of an update whose value differs from the stored one;
// `value_now` is null when the row's data lacks the field.
struct FieldConflict {
    std::string field_name;
    std::optional<nlohmann::json> value_at_proposal;
    std::optional<nlohmann::json> value_now;
};
MORVEX_RECORD(FieldConflict);

// The approving user's choice for the row's verification mark: "keep" or
// "clear" (only an approved update of an existing row drops it).
enum class VerificationAction { Keep, Clear };
MORVEX_ENUM(VerificationAction);

// The approved change and its conflicts; written as the change's fourteen
// keys followed by `conflicts` (always present).
struct ApprovalOutcome {
    PendingEntityChange change;
    std::vector<FieldConflict> conflicts;
};
MORVEX_RECORD(ApprovalOutcome);

// One change with what a reviewer needs beside it; written as the change's
// fourteen keys, then `entity_type_name`, then the four optional members,
// each left out when absent.
struct PendingEntityChangeDetail {
    PendingEntityChange change;
    std::string entity_type_name;  // "(deleted)" when the type cannot be read
    std::optional<nlohmann::json> current_values;
    std::optional<std::vector<PendingChangeSummary>> sibling_changes;  // never an empty list
    std::optional<Uuid> extraction_run_id;
    std::optional<std::int64_t> extraction_run_change_count;
};
MORVEX_RECORD(PendingEntityChangeDetail);

}  // namespace orvel_backend::models

namespace orvel_backend::services::pending_change_service {

using models::ApprovalOutcome;
using models::FieldConflict;
using models::PendingChangeSummary;
using models::PendingEntityChange;
using models::PendingEntityChangeDetail;
using models::VerificationAction;

inline constexpr std::string_view kNotFoundMessage = "not found";
inline constexpr std::string_view kEmptyProposalMessage = "proposed_values must contain at least one field";
// Refusal of an update or deletion whose row was written after the proposal
// was made: applying it would overwrite (or delete) data its author never saw.
inline constexpr std::string_view kStaleProposalMessage =
    "The row was changed after this change was proposed. Reject this change and propose it again against the "
    "row's current values.";

// What a producer proposes. `change_type` and `source_type` are stored as
// given; the table's constraints limit them.
struct QueueChangeRequest {
    UserId user;
    EntityTypeId entity_type;
    std::optional<RowId> row = std::nullopt;  // the row an update or deletion concerns
    std::string change_type{};
    std::optional<nlohmann::json> proposed_values = std::nullopt;
    std::optional<nlohmann::json> field_confidence = std::nullopt;
    std::string source_type{};
    std::optional<Uuid> source_id = std::nullopt;  // for "agent": the agent session
    std::optional<std::string> triggering_tool_call_id = std::nullopt;
};

// Checks and stores a proposal as a pending change: the type must be the
// user's; a named row must be the user's and of that type, and its
// updated_at is recorded so that approval can refuse a stale proposal; a
// creation or update needs a non-empty object of values that passes the
// type's field rules; a creation for a type with a default `uid` field gains
// a generated uid when the producer gave none.
Result<PendingEntityChange> queue_change(const db::Pool& pool, const QueueChangeRequest& request);

// pending -> rejected, with the user as reviewer; NotFound when the user has
// no pending change of that id.
Result<PendingEntityChange> reject_change(const db::Pool& pool, UserId user, const Uuid& change_id);

// Applies a pending change through the row or type services and marks it
// approved, exactly once: the change's row is locked and its status tested
// in the transaction that applies it, so of two concurrent approvals one
// applies it and the other gets NotFound. An update or deletion whose row
// was written since the proposal is refused with Conflict
// kStaleProposalMessage and stays pending.
Result<ApprovalOutcome> approve_change(const db::Pool& pool, UserId user, const Uuid& change_id,
                                       VerificationAction verification_action);

// Replaces the proposed values of a change that is still pending.
Result<PendingEntityChange> update_proposed_values(const db::Pool& pool, UserId user, const Uuid& change_id,
                                                   const nlohmann::json& proposed_values);

// The change in any status, with its type's name, the row's current values
// (updates), the other pending changes of its row (newest first) and its
// extraction run's size.
Result<PendingEntityChangeDetail> get_change_detail(const db::Pool& pool, UserId user, const Uuid& change_id);

// The other pending changes of the row, newest first.
Result<std::vector<PendingChangeSummary>> find_conflicting_changes(const db::Pool& pool, UserId user,
                                                                   RowId row, const Uuid& excluded_change);

struct ListQuery {
    std::optional<std::string> status = std::nullopt;
    std::optional<Uuid> entity_type_id = std::nullopt;
};
// The user's changes, newest first, each with its type's name, current
// values and extraction run size (never its siblings).
Result<std::vector<PendingEntityChangeDetail>> list_changes(const db::Pool& pool, UserId user,
                                                            const ListQuery& query);

// How many of the user's changes are pending.
Result<std::int64_t> count_pending(const db::Pool& pool, UserId user);

// Per-field audit entries for the values an approval writes: source "agent",
// the change's source id and the field's numeric confidence when present,
// one updated_at for all, and the approving user.
nlohmann::json build_field_metadata(const nlohmann::json& values,
                                    const std::optional<nlohmann::json>& field_confidence,
                                    const std::optional<Uuid>& source_id, const Uuid& approving_user);

}  // namespace orvel_backend::services::pending_change_service
