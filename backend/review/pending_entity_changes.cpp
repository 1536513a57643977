#include "review/pending_entity_changes.hpp"

#include <fmt/format.h>

#include <map>
#include <set>

#include "agent/session_row_reading.hpp"
#include "db/pool.hpp"
#include "entities/entity_row_service.hpp"
#include "entities/entity_row_validation.hpp"
#include "entities/entity_type_service.hpp"
#include "entities/query_builder.hpp"
#include "entities/row_change_history.hpp"
#include "review/pending_change_rows.hpp"

namespace orvel_backend::services::pending_change_service {

namespace rows {

const std::string& change_columns() {
    static const std::string columns = fmt::format(
        "change_id, user_id, entity_type_id, entity_row_id, change_type, proposed_values, field_confidence, "
        "source_type, source_id, triggering_tool_call_id, status, reviewed_by, {}, {}",
        agent::row_reading::time_column("reviewed_at"), agent::row_reading::time_column("created_at"));
    return columns;
}

const std::string& change_columns_with_row_version() {
    static const std::string columns =
        fmt::format("{}, {}", change_columns(), agent::row_reading::time_column("row_updated_at"));
    return columns;
}

Result<PendingEntityChange> change_from_row(const db::Row& row) {
    PendingEntityChange change;
    change.change_id = TRY(row.uuid("change_id"));
    change.user_id = TRY(row.uuid("user_id"));
    change.entity_type_id = TRY(row.uuid("entity_type_id"));
    change.entity_row_id = TRY(row.opt_uuid("entity_row_id"));
    change.change_type = TRY(row.text("change_type"));
    change.proposed_values = TRY(row.opt_json("proposed_values"));
    change.field_confidence = TRY(row.opt_json("field_confidence"));
    change.source_type = TRY(row.text("source_type"));
    change.source_id = TRY(row.opt_uuid("source_id"));
    change.triggering_tool_call_id = TRY(row.opt_text("triggering_tool_call_id"));
    change.status = TRY(row.text("status"));
    change.reviewed_by = TRY(row.opt_uuid("reviewed_by"));
    change.reviewed_at = TRY(agent::row_reading::optional_time(row, "reviewed_at"));
    change.created_at = TRY(agent::row_reading::time(row, "created_at"));
    return change;
}

Result<std::optional<models::UtcTime>> row_version_from_row(const db::Row& row) {
    return agent::row_reading::optional_time(row, "row_updated_at");
}

}  // namespace rows

namespace {

namespace row_service = services::entity_row_service;
namespace type_service = services::entity_type_service;
using models::entity_type::FieldDefinitions;

constexpr std::string_view kDeletedTypeName = "(deleted)";

AppError not_found() {
    return AppError::not_found(std::string(kNotFoundMessage));
}

bool is_row_write(std::string_view change_type) {
    return change_type == "create" || change_type == "update";
}

Result<void> check_row_values(const std::optional<nlohmann::json>& values, const FieldDefinitions& fields) {
    if (!values || !values->is_object() || values->empty())
        return std::unexpected(AppError::bad_request(std::string(kEmptyProposalMessage)));
    return row_service::validate_row_data(fields, *values);
}

// A creation for a type whose `uid` is a default column always carries a uid,
// so that the row the approval creates keeps the id the proposal showed.
void add_generated_uid(nlohmann::json& values, const FieldDefinitions& fields) {
    for (const auto& field : fields) {
        if (field.name != "uid" || !models::entity_type::is_default_column(field)) continue;
        if (!values.contains("uid")) values["uid"] = Uuid::new_v4().to_string();
    }
}

Result<PendingChangeSummary> summary_from_row(const db::Row& row) {
    auto change = TRY(rows::change_from_row(row));
    return PendingChangeSummary{change.change_id, change.change_type, change.source_type,
                                std::move(change.proposed_values), change.created_at};
}

// The type's name and, for an update, the row's current values; failures of
// either read only leave the display poorer.
PendingEntityChangeDetail enriched(const db::Pool& pool, UserId user, PendingEntityChange change) {
    PendingEntityChangeDetail detail;
    auto type = type_service::get_entity_type(pool, user, EntityTypeId(change.entity_type_id));
    detail.entity_type_name = type ? type->name : std::string(kDeletedTypeName);
    if (change.change_type == "update" && change.entity_row_id) {
        auto row = row_service::get_row(pool, user, RowId(*change.entity_row_id));
        if (row) detail.current_values = std::move(row->data);
    }
    detail.change = std::move(change);
    return detail;
}

bool is_extraction_change(const PendingEntityChange& change) {
    return change.source_type == "extraction" && change.source_id.has_value();
}

}  // namespace

nlohmann::json build_field_metadata(const nlohmann::json& values,
                                    const std::optional<nlohmann::json>& field_confidence,
                                    const std::optional<Uuid>& source_id, const Uuid& approving_user) {
    auto updated_at = row_change_history::utc_offset_text(
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    auto metadata = nlohmann::json::object();
    if (!values.is_object()) return metadata;
    for (const auto& [field, value] : values.items()) {
        auto entry = nlohmann::json::object();
        entry["source"] = "agent";
        if (source_id) entry["source_id"] = source_id->to_string();
        if (field_confidence && field_confidence->is_object()) {
            auto confidence = field_confidence->find(field);
            if (confidence != field_confidence->end() && confidence->is_number())
                entry["confidence"] = confidence->get<double>();
        }
        entry["updated_at"] = updated_at;
        entry["updated_by"] = approving_user.to_string();
        metadata[field] = std::move(entry);
    }
    return metadata;
}

Result<PendingEntityChange> queue_change(const db::Pool& pool, const QueueChangeRequest& request) {
    auto type = TRY(type_service::get_entity_type_or_not_found(pool, request.entity_type, request.user));
    std::optional<models::UtcTime> row_version;
    if (request.row) {
        auto row = TRY(row_service::get_row(pool, request.user, *request.row));
        // A proposal about a row of another type would be checked against the
        // wrong fields and merged into a row its author never looked at.
        if (row.entity_type_id != request.entity_type.value) return std::unexpected(not_found());
        row_version = row.updated_at;
    }
    auto fields = models::entity_type::parse_field_definitions_or_empty(type.field_definitions);
    if (is_row_write(request.change_type)) TRY(check_row_values(request.proposed_values, fields));

    auto values = request.proposed_values;
    if (request.change_type == "create") add_generated_uid(*values, fields);

    auto connection = TRY(pool.acquire());
    std::optional<long long> row_version_micros;
    if (row_version) row_version_micros = row_version->time_since_epoch().count();
    auto row = TRY(connection->query_one(
        fmt::format(
            "INSERT INTO pending_entity_changes (user_id, entity_type_id, entity_row_id, change_type, "
            "proposed_values, field_confidence, source_type, source_id, triggering_tool_call_id, "
            "row_updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, {}) RETURNING {}",
            query_builder::timestamp_from_param(10), rows::change_columns()),
        request.user.value, request.entity_type.value,
        request.row ? std::optional<Uuid>(request.row->value) : std::nullopt, request.change_type, values,
        request.field_confidence, request.source_type, request.source_id, request.triggering_tool_call_id,
        row_version_micros));
    return rows::change_from_row(row);
}

Result<PendingEntityChange> reject_change(const db::Pool& pool, UserId user, const Uuid& change_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format(
            "UPDATE pending_entity_changes SET status = 'rejected', reviewed_by = $3, reviewed_at = now() "
            "WHERE change_id = $1 AND user_id = $2 AND status = 'pending' RETURNING {}",
            rows::change_columns()),
        change_id, user.value, user.value));
    if (!row) return std::unexpected(not_found());
    return rows::change_from_row(*row);
}

Result<PendingEntityChange> update_proposed_values(const db::Pool& pool, UserId user, const Uuid& change_id,
                                                   const nlohmann::json& proposed_values) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("UPDATE pending_entity_changes SET proposed_values = $3 "
                    "WHERE change_id = $1 AND user_id = $2 AND status = 'pending' RETURNING {}",
                    rows::change_columns()),
        change_id, user.value, proposed_values));
    if (!row) return std::unexpected(not_found());
    return rows::change_from_row(*row);
}

Result<std::vector<PendingChangeSummary>> find_conflicting_changes(const db::Pool& pool, UserId user,
                                                                   RowId row, const Uuid& excluded_change) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format("SELECT {} FROM pending_entity_changes WHERE user_id = $1 AND entity_row_id = $2 "
                    "AND change_id != $3 AND status = 'pending' ORDER BY created_at DESC",
                    rows::change_columns()),
        user.value, row.value, excluded_change));
    std::vector<PendingChangeSummary> summaries;
    for (const auto& sibling : result.rows()) summaries.push_back(TRY(summary_from_row(sibling)));
    return summaries;
}

Result<PendingEntityChangeDetail> get_change_detail(const db::Pool& pool, UserId user,
                                                    const Uuid& change_id) {
    PendingEntityChange change;
    {
        auto connection = TRY(pool.acquire());
        auto row = TRY(connection->query_opt(
            fmt::format("SELECT {} FROM pending_entity_changes WHERE change_id = $1 AND user_id = $2",
                        rows::change_columns()),
            change_id, user.value));
        if (!row) return std::unexpected(not_found());
        change = TRY(rows::change_from_row(*row));
    }
    auto detail = enriched(pool, user, std::move(change));
    const auto& loaded = detail.change;
    if (loaded.entity_row_id) {
        auto siblings =
            TRY(find_conflicting_changes(pool, user, RowId(*loaded.entity_row_id), loaded.change_id));
        if (!siblings.empty()) detail.sibling_changes = std::move(siblings);
    }
    if (is_extraction_change(loaded)) {
        // Counted among the user's own changes only: a run id alone must not
        // reveal how much another user's run proposed.
        auto connection = TRY(pool.acquire());
        auto count =
            TRY(connection->query_one("SELECT COUNT(*) AS count FROM pending_entity_changes "
                                      "WHERE source_type = 'extraction' AND source_id = $1 AND user_id = $2",
                                      *loaded.source_id, user.value));
        detail.extraction_run_id = loaded.source_id;
        detail.extraction_run_change_count = TRY(count.int64("count"));
    }
    return detail;
}

Result<std::vector<PendingEntityChangeDetail>> list_changes(const db::Pool& pool, UserId user,
                                                            const ListQuery& query) {
    std::vector<PendingEntityChange> changes;
    std::map<Uuid, std::int64_t> run_sizes;
    {
        auto connection = TRY(pool.acquire());
        auto result = TRY(connection->execute(
            fmt::format("SELECT {} FROM pending_entity_changes WHERE user_id = $1 "
                        "AND ($2::TEXT IS NULL OR status = $2) AND ($3::UUID IS NULL OR entity_type_id = $3) "
                        "ORDER BY created_at DESC",
                        rows::change_columns()),
            user.value, query.status, query.entity_type_id));
        std::set<Uuid> run_ids;
        for (const auto& row : result.rows()) {
            changes.push_back(TRY(rows::change_from_row(row)));
            if (is_extraction_change(changes.back())) run_ids.insert(*changes.back().source_id);
        }
        if (!run_ids.empty()) {
            auto ids = nlohmann::json::array();
            for (const auto& id : run_ids) ids.push_back(id.to_string());
            auto counts = TRY(connection->execute(
                "SELECT source_id, COUNT(*) AS count FROM pending_entity_changes "
                "WHERE source_type = 'extraction' AND user_id = $2 "
                "AND source_id IN (SELECT value::uuid FROM jsonb_array_elements_text($1::jsonb)) "
                "GROUP BY source_id",
                ids, user.value));
            for (const auto& row : counts.rows())
                run_sizes[TRY(row.uuid("source_id"))] = TRY(row.int64("count"));
        }
    }
    std::vector<PendingEntityChangeDetail> details;
    details.reserve(changes.size());
    for (auto& change : changes) {
        auto detail = enriched(pool, user, std::move(change));
        if (is_extraction_change(detail.change)) {
            detail.extraction_run_id = detail.change.source_id;
            if (auto size = run_sizes.find(*detail.change.source_id); size != run_sizes.end())
                detail.extraction_run_change_count = size->second;
        }
        details.push_back(std::move(detail));
    }
    return details;
}

Result<std::int64_t> count_pending(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_one(
        "SELECT COUNT(*) AS count FROM pending_entity_changes WHERE user_id = $1 AND status = 'pending'",
        user.value));
    return row.int64("count");
}

}  // namespace orvel_backend::services::pending_change_service
