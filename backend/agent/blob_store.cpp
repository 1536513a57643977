#include "agent/blob_store.hpp"

#include <limits>

#include "core/log.hpp"
#include "db/pool.hpp"

namespace orvel_backend::agent::blob_store {
namespace {

constexpr std::string_view kLogTarget = "orvel_backend::agent::handles";

}  // namespace

Result<Uuid> put_blob(const db::Pool& pool, const NewBlob& blob) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_one(
        "INSERT INTO agent_tool_result_blobs "
        "(session_id, tool_use_id, tool_name, iteration, status, summary, body, size_bytes, kind) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9) RETURNING ref_id",
        blob.session_id, blob.tool_use_id, blob.tool_name, blob.iteration, blob.status, blob.summary,
        blob.body, blob.size_bytes, blob.kind));
    return row.uuid("ref_id");
}

Result<std::optional<ToolResultBlob>> get_blob(const db::Pool& pool, const Uuid& session_id,
                                               const Uuid& ref_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(
        connection->query_opt("SELECT ref_id, session_id, tool_name, status, summary, body, size_bytes, kind "
                              "FROM agent_tool_result_blobs WHERE session_id = $1 AND ref_id = $2",
                              session_id, ref_id));
    if (!row) return std::optional<ToolResultBlob>();
    return std::optional<ToolResultBlob>(ToolResultBlob{
        .ref_id = TRY(row->uuid("ref_id")),
        .session_id = TRY(row->uuid("session_id")),
        .tool_name = TRY(row->text("tool_name")),
        .status = TRY(row->text("status")),
        .summary = TRY(row->text("summary")),
        .body = TRY(row->text("body")),
        .size_bytes = TRY(row->int32("size_bytes")),
        .kind = TRY(row->opt_text("kind")),
    });
}

nlohmann::json handle_json(const Uuid& ref_id, std::string_view kind, std::size_t size_bytes,
                           std::string_view summary) {
    return nlohmann::json{{"kind", kind},
                          {"ref_id", ref_id.to_string()},
                          {"size_bytes", size_bytes},
                          {"status", kSuccessStatus},
                          {"summary", summary}};
}

std::string stash_if_large(const db::Pool& pool, const ToolResultToStash& call, std::string text) {
    if (text.size() <= call.stash_threshold || !call.session_id) return text;
    // The column is 32-bit; a body beyond it stays in the conversation.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return text;
    auto summary = call.stash_summary ? call.stash_summary(text) : std::string();
    auto ref_id = put_blob(pool, NewBlob{.session_id = *call.session_id,
                                         .tool_use_id = call.tool_use_id,
                                         .tool_name = call.tool_name,
                                         .iteration = call.iteration,
                                         .summary = summary,
                                         .body = text,
                                         .size_bytes = static_cast<std::int32_t>(text.size()),
                                         .kind = call.tool_name});
    if (!ref_id) {
        log::warn(kLogTarget,
                  "blob persistence failed; falling back to verbatim tool result tool={} error={}",
                  call.tool_name, ref_id.error().fmt());
        return text;
    }
    return handle_json(*ref_id, call.tool_name, text.size(), summary).dump();
}

}  // namespace orvel_backend::agent::blob_store
