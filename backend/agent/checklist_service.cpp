#include "agent/checklist_service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/record_codec.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(ChecklistItem, required("item_id", &R::item_id), required("session_id", &R::session_id),
                     required("position", &R::position), required("text", &R::text),
                     required("status", &R::status),
                     optional("triggering_tool_call_id", &R::triggering_tool_call_id),
                     required("created_at", &R::created_at), required("updated_at", &R::updated_at))

}  // namespace orvel_backend::models

namespace orvel_backend::services::checklist_service {
namespace {

using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

constexpr std::string_view kItemNotFound = "not found";

constexpr std::string_view kColumns =
    "item_id, session_id, position, text, status, triggering_tool_call_id, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at";

std::string with_columns(std::string_view statement) {
    return fmt::format(fmt::runtime(statement), kColumns);
}

Result<ChecklistItem> item_from(const db::Row& row) {
    ChecklistItem item;
    item.item_id = TRY(row.uuid("item_id"));
    item.session_id = TRY(row.uuid("session_id"));
    item.position = TRY(row.int32("position"));
    item.text = TRY(row.text("text"));
    item.status = TRY(row.text("status"));
    item.triggering_tool_call_id = TRY(row.opt_text("triggering_tool_call_id"));
    item.created_at = UtcTime(std::chrono::microseconds(TRY(row.int64("created_at"))));
    item.updated_at = UtcTime(std::chrono::microseconds(TRY(row.int64("updated_at"))));
    return item;
}

Result<std::vector<ChecklistItem>> items_from(const db::QueryResult& result) {
    std::vector<ChecklistItem> items;
    items.reserve(result.size());
    for (const auto& row : result.rows()) items.push_back(TRY(item_from(row)));
    return items;
}

Result<ChecklistItem> one_item(const std::optional<db::Row>& row) {
    if (!row) return std::unexpected(AppError::not_found(std::string(kItemNotFound)));
    return item_from(*row);
}

std::size_t character_count(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The stored form of an item's text: trimmed, 1 to kTextMax characters.
Result<std::string> checked_text(std::string_view text) {
    auto trimmed = text::trim(text);
    if (trimmed.empty())
        return std::unexpected(AppError::bad_request("Checklist Item text cannot be empty."));
    if (auto count = character_count(trimmed); count > kTextMax)
        return std::unexpected(AppError::bad_request(
            fmt::format("Checklist Item text is too long ({} chars). Keep it under {}.", count, kTextMax)));
    return std::string(trimmed);
}

// Serialises the session's read-then-write operations until the transaction
// ends; other sessions' checklists are not held up.
Result<void> lock_session(db::Connection& connection, const Uuid& session_id) {
    TRY(connection.execute(
        "SELECT pg_advisory_xact_lock(hashtextextended('agent_checklist:' || $1::text, 0))", session_id));
    return {};
}

Result<ChecklistItem> current_item(db::Connection& connection, const Uuid& session_id, const Uuid& item_id) {
    return one_item(TRY(connection.query_opt(
        with_columns("SELECT {} FROM agent_session_checklist_items WHERE session_id = $1 AND item_id = $2"),
        session_id, item_id)));
}

Result<std::vector<ChecklistItem>> list_where(const db::Pool& pool, const Uuid& session_id,
                                              std::string_view condition) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        with_columns(fmt::format("SELECT {{}} FROM agent_session_checklist_items WHERE session_id = $1{} "
                                 "ORDER BY position, created_at",
                                 condition)),
        session_id));
    return items_from(result);
}

}  // namespace

Result<std::vector<ChecklistItem>> list_items(const db::Pool& pool, const Uuid& session_id) {
    return list_where(pool, session_id, "");
}

Result<std::vector<ChecklistItem>> list_items_for_session(const db::Pool& pool, const Uuid& session_id) {
    return list_where(pool, session_id, " AND status IN ('pending', 'in_progress')");
}

Result<ClosedCounts> count_closed_items(const db::Pool& pool, const Uuid& session_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_one(
        "SELECT count(*) FILTER (WHERE status = 'done') AS completed, "
        "count(*) FILTER (WHERE status = 'skipped') AS skipped "
        "FROM agent_session_checklist_items WHERE session_id = $1 AND status IN ('done', 'skipped')",
        session_id));
    return ClosedCounts{.completed = TRY(row.int64("completed")), .skipped = TRY(row.int64("skipped"))};
}

Result<ChecklistItem> add_item(const db::Pool& pool, const Uuid& session_id, std::string_view text,
                               const std::optional<Uuid>& after_id,
                               const std::optional<std::string>& triggering_tool_call_id) {
    auto stored_text = TRY(checked_text(text));
    auto tx = TRY(pool.transaction());
    auto& connection = tx.connection();
    TRY(lock_session(connection, session_id));
    auto active =
        TRY(connection.query_one("SELECT count(*) AS active FROM agent_session_checklist_items "
                                 "WHERE session_id = $1 AND status IN ('pending', 'in_progress')",
                                 session_id));
    if (TRY(active.int64("active")) >= kActiveCap)
        return std::unexpected(AppError::conflict(fmt::format(
            "Checklist is full ({} active Items). Complete or skip an Item before adding another.",
            kActiveCap)));

    std::int32_t position = 0;
    if (after_id) {
        auto anchor = TRY(connection.query_opt(
            "SELECT position FROM agent_session_checklist_items WHERE session_id = $1 AND item_id = $2",
            session_id, *after_id));
        if (!anchor)
            return std::unexpected(AppError::bad_request(
                fmt::format("after_id {} not found in this Session's Checklist.", after_id->to_string())));
        auto anchor_position = TRY(anchor->int32("position"));
        TRY(
            connection.execute("UPDATE agent_session_checklist_items SET position = position + 1 "
                               "WHERE session_id = $1 AND position > $2",
                               session_id, anchor_position));
        position = anchor_position + 1;
    } else {
        auto last = TRY(connection.query_one(
            "SELECT COALESCE(max(position) + 1, 0) AS next FROM agent_session_checklist_items "
            "WHERE session_id = $1",
            session_id));
        position = TRY(last.int32("next"));
    }
    auto row =
        TRY(connection.query_one(with_columns("INSERT INTO agent_session_checklist_items "
                                              "(session_id, position, text, status, triggering_tool_call_id) "
                                              "VALUES ($1, $2, $3, 'pending', $4) RETURNING {}"),
                                 session_id, position, stored_text, triggering_tool_call_id));
    auto item = TRY(item_from(row));
    TRY(tx.commit());
    return item;
}

Result<ChecklistItem> set_in_progress(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id) {
    auto tx = TRY(pool.transaction());
    auto& connection = tx.connection();
    TRY(lock_session(connection, session_id));
    auto item = TRY(current_item(connection, session_id, item_id));
    if (item.status == kStatusInProgress) return item;
    TRY(
        connection.execute("UPDATE agent_session_checklist_items SET status = 'pending', updated_at = NOW() "
                           "WHERE session_id = $1 AND status = 'in_progress' AND item_id <> $2",
                           session_id, item_id));
    auto row = TRY(connection.query_one(
        with_columns("UPDATE agent_session_checklist_items SET status = 'in_progress', updated_at = NOW() "
                     "WHERE session_id = $1 AND item_id = $2 RETURNING {}"),
        session_id, item_id));
    auto started = TRY(item_from(row));
    TRY(tx.commit());
    return started;
}

Result<ChecklistItem> set_item_status(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id,
                                      std::string_view status) {
    auto connection = TRY(pool.acquire());
    auto item = TRY(current_item(*connection, session_id, item_id));
    if (item.status == status) return item;
    return one_item(TRY(connection->query_opt(
        with_columns("UPDATE agent_session_checklist_items SET status = $3, updated_at = NOW() "
                     "WHERE session_id = $1 AND item_id = $2 RETURNING {}"),
        session_id, item_id, status)));
}

Result<ChecklistItem> complete_item(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id) {
    return set_item_status(pool, session_id, item_id, kStatusDone);
}

Result<ChecklistItem> skip_item(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id) {
    return set_item_status(pool, session_id, item_id, kStatusSkipped);
}

Result<ChecklistItem> update_item_text(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id,
                                       std::string_view text) {
    auto stored_text = TRY(checked_text(text));
    auto connection = TRY(pool.acquire());
    return one_item(TRY(connection->query_opt(
        with_columns("UPDATE agent_session_checklist_items SET text = $3, updated_at = NOW() "
                     "WHERE session_id = $1 AND item_id = $2 RETURNING {}"),
        session_id, item_id, stored_text)));
}

Result<ChecklistItem> move_item(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id,
                                std::int32_t position) {
    auto tx = TRY(pool.transaction());
    auto& connection = tx.connection();
    TRY(lock_session(connection, session_id));
    auto item = TRY(current_item(connection, session_id, item_id));
    auto last = TRY(connection.query_one(
        "SELECT COALESCE(max(position), 0) AS last FROM agent_session_checklist_items WHERE session_id = $1",
        session_id));
    auto target = std::clamp(position, 0, TRY(last.int32("last")));
    if (target == item.position) return item;
    if (target < item.position) {
        TRY(
            connection.execute("UPDATE agent_session_checklist_items SET position = position + 1 "
                               "WHERE session_id = $1 AND item_id <> $2 AND position >= $3 AND position < $4",
                               session_id, item_id, target, item.position));
    } else {
        TRY(
            connection.execute("UPDATE agent_session_checklist_items SET position = position - 1 "
                               "WHERE session_id = $1 AND item_id <> $2 AND position > $3 AND position <= $4",
                               session_id, item_id, item.position, target));
    }
    auto row = TRY(connection.query_one(
        with_columns("UPDATE agent_session_checklist_items SET position = $3, updated_at = NOW() "
                     "WHERE session_id = $1 AND item_id = $2 RETURNING {}"),
        session_id, item_id, target));
    auto moved = TRY(item_from(row));
    TRY(tx.commit());
    return moved;
}

Result<void> delete_item(const db::Pool& pool, const Uuid& session_id, const Uuid& item_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        "DELETE FROM agent_session_checklist_items WHERE session_id = $1 AND item_id = $2", session_id,
        item_id));
    if (result.affected() == 0) return std::unexpected(AppError::not_found(std::string(kItemNotFound)));
    return {};
}

}  // namespace orvel_backend::services::checklist_service
