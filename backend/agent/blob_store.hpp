#pragma once

// Large tool results kept out of the conversation (table
// agent_tool_result_blobs). The model gets a small Handle naming the body and
// reads it back on demand; every read is scoped to the session that stored it,
// so a Handle copied into another conversation reads nothing.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::agent::blob_store {

inline constexpr std::string_view kSuccessStatus = "success";

struct ToolResultBlob {
    Uuid ref_id;
    Uuid session_id;
    std::string tool_name;
    std::string status;
    std::string summary;
    std::string body;
    std::int32_t size_bytes = 0;
    std::optional<std::string> kind;
};

struct NewBlob {
    Uuid session_id;
    std::string tool_use_id;
    std::string tool_name;
    std::int32_t iteration = 0;
    std::string status{kSuccessStatus};
    std::string summary;
    std::string body;
    std::int32_t size_bytes = 0;
    std::optional<std::string> kind;
};

Result<Uuid> put_blob(const db::Pool& pool, const NewBlob& blob);
// None when the session has no blob of that id.
Result<std::optional<ToolResultBlob>> get_blob(const db::Pool& pool, const Uuid& session_id,
                                               const Uuid& ref_id);

// The stand-in the model sees: kind, ref_id, size_bytes, status and summary
// (keys in ascending order, as every object assembled at run time).
nlohmann::json handle_json(const Uuid& ref_id, std::string_view kind, std::size_t size_bytes,
                           std::string_view summary);

// One tool result on its way to the model. The loop passes only successful
// outcomes of tools its turn registry knows, with that tool's threshold and
// summary; errors and unknown tools always go on whole.
struct ToolResultToStash {
    std::optional<Uuid> session_id;  // none: a turn outside any session, never stashed
    std::string tool_use_id;
    std::string tool_name;
    std::int32_t iteration = 0;
    std::size_t stash_threshold = 0;
    std::function<std::string(std::string_view)> stash_summary;
};

// What goes to the model in place of `text`: the Handle as JSON text when
// the text is longer (in bytes) than the tool's threshold and it was stored,
// else the text itself. A failed store is logged and the text goes on whole.
std::string stash_if_large(const db::Pool& pool, const ToolResultToStash& call, std::string text);

}  // namespace orvel_backend::agent::blob_store
