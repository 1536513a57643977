#pragma once

// The answers of the routes that read a conversation and what hangs below
// it: the detail, the list page and its entries, message hits, the cost, a
// stored tool result and the tool list in force for a snapshot. Each JSON
// form writes its keys in field order; the comments say which keys are left
// out when empty and which are written as null.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_session_records.hpp"
#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// A 32-bit float written in its shortest exact form; null when not finite.
struct ShortFloat {
    float value = 0;
};
MORVEX_RECORD(ShortFloat);

// Token use of the model calls sub-agents made for a conversation, per model.
struct SubagentModelUsage {
    std::string model;
    std::int64_t calls = 0;
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
};
MORVEX_RECORD(SubagentModelUsage);

// One conversation as the history lists show it. The last five keys are
// left out when absent (`subagent_model_usage` when empty); the others are
// always written, null where they have no value.
struct ConversationSummary {
    Uuid session_id;
    std::string entry_point;
    std::optional<Uuid> entry_point_id;
    std::optional<std::string> title;
    std::string status;
    std::string model;
    std::int64_t message_count = 0;
    std::int32_t total_input_tokens = 0;
    std::int32_t total_output_tokens = 0;
    UtcTime created_at;
    UtcTime updated_at;
    std::optional<UtcTime> last_message_at;
    std::optional<std::vector<std::string>> enabled_tools;
    std::optional<Uuid> preset_id;
    std::optional<Uuid> persona_id;
    std::optional<std::string> provider_kind;
    std::vector<SubagentModelUsage> subagent_model_usage;
};
MORVEX_RECORD(ConversationSummary);

// One message that matches a search; `headline` marks the matched words
// with <mark> and </mark>.
struct MessageHit {
    Uuid message_id;
    std::string role;
    std::string headline;
    UtcTime created_at;
};
MORVEX_RECORD(MessageHit);

// The latest workflow run the conversation took part in.
struct LatestWorkflowRun {
    std::optional<UtcTime> started_at;
    std::optional<UtcTime> completed_at;
};
MORVEX_RECORD(LatestWorkflowRun);

// What a list entry adds to the summary; every key is left out when absent
// (the hits when empty). The search keys are set only for a search.
struct ConversationListExtras {
    std::optional<std::int32_t> match_tier;
    std::optional<ShortFloat> rank;
    std::optional<std::int64_t> total_matches;
    std::vector<MessageHit> matching_messages;
    std::optional<LatestWorkflowRun> workflow_run;
};
MORVEX_RECORD(ConversationListExtras);

// A list entry: the summary's keys and then the extras' keys, side by side
// in one object.
struct ConversationListItem {
    ConversationSummary summary;
    ConversationListExtras extras;
};
MORVEX_RECORD(ConversationListItem);

// `next_cursor` is always written: the skip count of the next page as
// decimal text, null on the last page.
struct ConversationListPage {
    std::vector<ConversationListItem> items;
    std::optional<std::string> next_cursor;
};
MORVEX_RECORD(ConversationListPage);

// The conversation with all its messages; the usage list is always written.
struct ConversationDetail {
    AgentSession session;
    std::vector<AgentMessage> messages;
    std::vector<SubagentModelUsage> subagent_model_usage;
};
MORVEX_RECORD(ConversationDetail);

struct ConversationCost {
    std::int64_t input_tokens = 0;
    std::int64_t output_tokens = 0;
    std::int64_t session_count = 1;
    bool include_descendants = false;
    std::int64_t descendant_input_tokens = 0;
    std::int64_t descendant_output_tokens = 0;
};
MORVEX_RECORD(ConversationCost);

// A stored tool result as the interface opens it: the whole body.
struct ToolResultBlobView {
    Uuid ref_id;
    std::string tool_name;
    std::string status;
    std::string summary;
    std::string body;
    std::int32_t size_bytes = 0;
    std::optional<std::string> kind;
};
MORVEX_RECORD(ToolResultBlobView);

// The tool definitions in force for a snapshot and the snapshot that
// stored them.
struct SnapshotTools {
    Uuid owner_snapshot_id;
    std::int32_t owner_iteration = 0;
    nlohmann::json tools;
    nlohmann::json tools_digest;
};
MORVEX_RECORD(SnapshotTools);

// One conversation that proposed file changes, as the pending file changes
// list shows it: `title` and `entry_point` are null when the conversation
// row is gone.
struct PendingChangeSessionSummary {
    Uuid session_id;
    std::optional<std::string> title;
    std::optional<std::string> entry_point;
    std::int64_t change_count = 0;
    UtcTime last_change_at;
};
MORVEX_RECORD(PendingChangeSessionSummary);

}  // namespace orvel_backend::models
