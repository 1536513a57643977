// Approving a pending change: claim it, apply it through the row or type
// services, and give it back to the queue when applying fails.

#include <fmt/format.h>

#include "core/log.hpp"
#include "db/pool.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/entity_type_update.hpp"
#include "entities/field_rename.hpp"
#include "entities/row_change_history.hpp"
#include "entities/row_storage.hpp"
#include "review/pending_change_rows.hpp"
#include "review/pending_entity_changes.hpp"

namespace orvel_backend::services::pending_change_service {
namespace {

namespace row_service = services::entity_row_service;
namespace type_service = services::entity_type_service;

constexpr std::string_view kLogTarget = "orvel_backend::services::pending_change_service";

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

struct ClaimedChange {
    PendingEntityChange change;
    std::optional<models::UtcTime> row_version;  // the row's updated_at when the change was proposed
};

// The compare-and-set that makes an approval happen once: only the caller
// whose UPDATE finds the change still pending goes on to apply it; any other
// approval, concurrent or later, finds nothing and answers "not found".
Result<std::optional<ClaimedChange>> claim(const db::Pool& pool, UserId user, const Uuid& change_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format(
            "UPDATE pending_entity_changes SET status = 'approved', reviewed_by = $2, reviewed_at = now() "
            "WHERE change_id = $1 AND user_id = $2 AND status = 'pending' RETURNING {}",
            rows::change_columns_with_row_version()),
        change_id, user.value));
    if (!row) return std::optional<ClaimedChange>();
    return std::optional<ClaimedChange>(
        ClaimedChange{TRY(rows::change_from_row(*row)), TRY(rows::row_version_from_row(*row))});
}

// Gives a claimed change whose application failed back to the queue, so that
// it can be approved again or rejected.
void release(const db::Pool& pool, UserId user, const Uuid& change_id) {
    auto released = [&]() -> Result<void> {
        auto connection = TRY(pool.acquire());
        TRY(connection->execute(
            "UPDATE pending_entity_changes SET status = 'pending', reviewed_by = NULL, reviewed_at = NULL "
            "WHERE change_id = $1 AND user_id = $2 AND status = 'approved'",
            change_id, user.value));
        return {};
    }();
    if (!released)
        log::warn(kLogTarget, "could not return change {} to the queue: {}", change_id.to_string(),
                  released.error().fmt());
}

// The proposed fields of an update whose value differs from the row's, in
// key order; the row's absence or a non-object leaves the list empty.
std::vector<FieldConflict> find_conflicts(const nlohmann::json& proposed, const nlohmann::json& stored) {
    std::vector<FieldConflict> conflicts;
    if (!proposed.is_object() || !stored.is_object()) return conflicts;
    for (const auto& [field, value] : proposed.items()) {
        auto now = stored.find(field);
        if (now != stored.end() && row_change_history::json_equal(value, *now)) continue;
        conflicts.push_back(FieldConflict{
            field, value, now == stored.end() ? std::nullopt : std::optional<nlohmann::json>(*now)});
    }
    return conflicts;
}

// An update or deletion was proposed against one version of its row; one
// written since then is not overwritten (or deleted) on the proposal's word.
Result<models::EntityRow> current_row_of_version(const db::Pool& pool, UserId user, RowId row,
                                                 const std::optional<models::UtcTime>& version) {
    auto current = TRY(row_service::get_row(pool, user, row));
    if (version && current.updated_at != *version)
        return std::unexpected(AppError::conflict(std::string(kStaleProposalMessage)));
    return current;
}

// Audit entries go into the row's field_metadata through the row's own
// storage (shared table or native table, always for this user).
Result<void> merge_field_metadata(const db::Pool& pool, UserId user, RowId row,
                                  const nlohmann::json& metadata) {
    auto stored = TRY(row_service::get_row(pool, user, row));
    auto type =
        TRY(type_service::get_entity_type_or_not_found(pool, EntityTypeId(stored.entity_type_id), user));
    auto storage = TRY(row_storage::storage_for(
        type, models::entity_type::parse_field_definitions_or_empty(type.field_definitions)));
    row_storage::RowChange change;
    change.field_metadata = metadata;
    TRY(row_storage::update_row(row_storage::DbHandle::borrow(pool), storage, user.value, row.value, change));
    return {};
}

// The row change is made by then; its audit entries are not worth undoing
// it for (and undoing a creation by queueing it again would create it twice).
void write_audit_entries(const db::Pool& pool, UserId user, RowId row, const PendingEntityChange& change) {
    auto metadata =
        build_field_metadata(*change.proposed_values, change.field_confidence, change.source_id, user.value);
    if (auto written = merge_field_metadata(pool, user, row, metadata); !written)
        log::warn(kLogTarget, "field metadata of row {} after approving change {} not written: {}",
                  row.value.to_string(), change.change_id.to_string(), written.error().fmt());
}

std::string created_row_source(const PendingEntityChange& change) {
    return fmt::format("{}:{}", change.source_type, change.source_id ? change.source_id->to_string() : "");
}

Result<std::vector<FieldConflict>> apply_create(const db::Pool& pool, UserId user,
                                                const PendingEntityChange& change) {
    if (!change.proposed_values) return std::vector<FieldConflict>{};
    auto created = TRY(row_service::create_row(
        pool, user, EntityTypeId(change.entity_type_id),
        models::CreateEntityRowRequest{*change.proposed_values, std::nullopt}, created_row_source(change)));
    write_audit_entries(pool, user, RowId(created.row_id), change);
    return std::vector<FieldConflict>{};
}

Result<std::vector<FieldConflict>> apply_update(const db::Pool& pool, UserId user,
                                                const ClaimedChange& claimed) {
    const auto& change = claimed.change;
    if (!change.entity_row_id || !change.proposed_values) return std::vector<FieldConflict>{};
    RowId row(*change.entity_row_id);
    auto current = TRY(current_row_of_version(pool, user, row, claimed.row_version));
    auto conflicts = find_conflicts(*change.proposed_values, current.data);

    models::UpdateEntityRowRequest request{*change.proposed_values, std::nullopt, std::nullopt};
    // Checked once more inside the UPDATE, against a write that lands between
    // the read above and this one.
    if (claimed.row_version)
        request.expected_updated_at = row_change_history::utc_offset_text(*claimed.row_version);
    auto updated = row_service::update_row(pool, user, row, request);
    if (!updated) {
        if (updated.error().kind() == error::ErrorKind::Conflict)
            return std::unexpected(AppError::conflict(std::string(kStaleProposalMessage)));
        return std::unexpected(std::move(updated).error());
    }
    write_audit_entries(pool, user, row, change);
    return conflicts;
}

Result<std::vector<FieldConflict>> apply_delete(const db::Pool& pool, UserId user,
                                                const ClaimedChange& claimed) {
    const auto& change = claimed.change;
    if (!change.entity_row_id) return std::vector<FieldConflict>{};
    RowId row(*change.entity_row_id);
    TRY(current_row_of_version(pool, user, row, claimed.row_version));
    TRY(row_service::delete_row(pool, user, row));
    return std::vector<FieldConflict>{};
}

Result<std::vector<FieldConflict>> apply_add_column(const db::Pool& pool, UserId user,
                                                    const PendingEntityChange& change) {
    if (!change.proposed_values)
        return std::unexpected(AppError::bad_request("add_column change is missing proposed_values"));
    auto field = models::entity_type::read_field_definition(*change.proposed_values);
    if (!field)
        return std::unexpected(AppError::bad_request(
            "add_column proposed_values is not a valid FieldDefinition: " + field.error().message()));
    TRY(type_service::apply_field_definition_change(pool, user, EntityTypeId(change.entity_type_id), *field));
    return std::vector<FieldConflict>{};
}

std::optional<std::string> text_member(const nlohmann::json& values, const char* name) {
    if (!values.is_object()) return std::nullopt;
    auto member = values.find(name);
    if (member == values.end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

Result<std::vector<FieldConflict>> apply_rename_column(const db::Pool& pool, UserId user,
                                                       const PendingEntityChange& change) {
    if (!change.proposed_values)
        return std::unexpected(AppError::bad_request("rename_column change is missing proposed_values"));
    auto old_name = text_member(*change.proposed_values, "old_name");
    if (!old_name)
        return std::unexpected(AppError::bad_request("rename_column proposed_values missing 'old_name'"));
    auto new_name = text_member(*change.proposed_values, "new_name");
    if (!new_name)
        return std::unexpected(AppError::bad_request("rename_column proposed_values missing 'new_name'"));
    TRY(type_service::rename_field(pool, user, EntityTypeId(change.entity_type_id), *old_name, *new_name));
    return std::vector<FieldConflict>{};
}

Result<std::vector<FieldConflict>> apply(const db::Pool& pool, UserId user, const ClaimedChange& claimed) {
    const auto& change = claimed.change;
    const auto& kind = change.change_type;
    if (kind == "create") return apply_create(pool, user, change);
    if (kind == "update") return apply_update(pool, user, claimed);
    if (kind == "delete") return apply_delete(pool, user, claimed);
    if (kind == "add_column") return apply_add_column(pool, user, change);
    if (kind == "rename_column") return apply_rename_column(pool, user, change);
    return std::unexpected(AppError::bad_request("Unknown change type: " + kind));
}

Result<void> unverify_row(const db::Pool& pool, UserId user, RowId row) {
    auto connection = TRY(pool.acquire());
    TRY(connection->execute("DELETE FROM entity_row_verifications WHERE row_id = $1 AND user_id = $2",
                            row.value, user.value));
    return {};
}

}  // namespace

Result<ApprovalOutcome> approve_change(const db::Pool& pool, UserId user, const Uuid& change_id,
                                       VerificationAction verification_action) {
    auto claimed = TRY(claim(pool, user, change_id));
    if (!claimed) return std::unexpected(not_found());
    // A change made inside a workflow run also belongs in that run's change
    // journal; the journal is not part of this build, so nothing is recorded.
    auto conflicts = apply(pool, user, *claimed);
    if (!conflicts) {
        release(pool, user, change_id);
        return std::unexpected(std::move(conflicts).error());
    }
    const auto& change = claimed->change;
    if (change.change_type == "update" && change.entity_row_id &&
        verification_action == VerificationAction::Clear)
        TRY(unverify_row(pool, user, RowId(*change.entity_row_id)));
    return ApprovalOutcome{std::move(claimed->change), std::move(*conflicts)};
}

}  // namespace orvel_backend::services::pending_change_service
