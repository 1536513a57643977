#pragma once

// The contract every agent tool fulfils, and the records that travel through
// it: what a tool is (category, declared effects and the risk tier they
// imply), what a call receives (ToolContext) and what it answers (ToolOutput
// or ToolError), and the catalogue entry the interface and presets show.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/ids.hpp"
#include "core/result.hpp"
#include "core/uuid.hpp"
#include "db/pool.hpp"
#include "llm_core/message.hpp"

namespace orvel_backend::agent::tool {

// Codes are positions; names are the snake_case texts of JSON and presets.
enum class ToolCategory : std::uint8_t {
    EntityRead,
    EntityWrite,
    Schema,
    Query,
    Relationship,
    Web,
    Browser,
    Integrations,
    Filesystem,
    Search,
    Skills,
    Docs,
    Protocols,
    Orchestration,
    Library,
    Authoring,
    Execution,
};

std::string_view as_str(ToolCategory category);
// The 17 categories in code order.
std::span<const ToolCategory> all_categories();
std::optional<ToolCategory> category_from_name(std::string_view name);
// Every entry must name a category exactly; the first that does not is a
// bad request listing the valid names. An empty list passes.
Result<void> validate_categories(const std::vector<std::string>& names);

// Where a value an effect touches comes from. Which kinds make sense depends
// on the field (a location, an entity type, a method, a host, a recipient).
enum class SourceKind : std::uint8_t {
    Literal,    // `value`
    FromInput,  // `pointer`: a JSON Pointer into the tool's input
    InReadAllowlist,
    InWriteAllowlist,
    InScope,
    Any,
    InSsrfAllowlist,
};

struct Source {
    SourceKind kind = SourceKind::Any;
    std::string text;  // the literal value or the pointer; empty for the other kinds

    static Source literal(std::string value) { return {SourceKind::Literal, std::move(value)}; }
    static Source from_input(std::string pointer) { return {SourceKind::FromInput, std::move(pointer)}; }
    static Source of(SourceKind kind) { return {kind, {}}; }
};

enum class EffectKind : std::uint8_t {
    ReadPath,
    WritePath,
    ReadEntityType,
    WriteEntityType,
    SchemaModify,
    OutboundHttp,
    ExternalAction,
    OsState,
    ExecuteCommand,
    ReadInternalState,
    WriteInternalState,
};

// One thing a call of the tool touches, declared statically. `source` is the
// variant's location, name, method or recipient; `domain` only serves
// outbound_http; `label` is the plain enumeration text of external_action's
// channel, o_s_state's kind and the internal-state surface.
struct ToolEffect {
    EffectKind kind = EffectKind::ReadPath;
    Source source = {};
    Source domain = {};
    std::string label = {};
};

enum class ToolTier : std::uint8_t {
    Read,
    BoundedRead,
    ReversibleMutation,
    IrreversibleSideEffect,
    DisallowedByDefault,
    CommandExecution,
};

std::string_view as_str(ToolTier tier);
// Severity; command_execution ranks below disallowed_by_default although its
// code is higher, so tiers are only ever compared by rank.
int rank(ToolTier tier);
ToolTier implied_tier(const ToolEffect& effect);
// The most severe tier of the effects; read for none.
ToolTier tier_of(std::span<const ToolEffect> effects);

nlohmann::ordered_json effect_json(const ToolEffect& effect);

// The workspace's own stores an internal-state effect names; the JSON name
// is what an effect's `label` holds.
enum class InternalStateSurface : std::uint8_t {
    EmbeddedDocs,
    ProtocolLibrary,
    SkillLibrary,
    ToolPresetLibrary,
    PersonaLibrary,
    TemplateLibrary,
    WorkflowLibrary,
    ProtocolSession,
    RagIndex,
    SpatialIndex,
    FilesystemChangeQueue,
};
std::string_view as_str(InternalStateSurface surface);
std::optional<InternalStateSurface> surface_from_name(std::string_view name);

enum class ScopeKind : std::uint8_t { AddReadScope, AddWriteScope };

struct ScopeRequest {
    ScopeKind kind = ScopeKind::AddReadScope;
    std::string path;
    bool operator==(const ScopeRequest&) const = default;
};
nlohmann::ordered_json scope_request_json(const ScopeRequest& request);

// A call that ran to an answer. Only Success is ever stashed.
struct ToolOutput {
    enum class Kind : std::uint8_t { NeedsScope, Error, Success };
    Kind kind = Kind::Success;
    std::string text;  // the result, the error for the model, or the scope message
    std::optional<ScopeRequest> scope;
    // The result was staged for the user's review: the turn stops after this
    // iteration's results so the user can decide before the model goes on.
    bool awaits_approval = false;

    static ToolOutput success(std::string text) { return {Kind::Success, std::move(text), std::nullopt}; }
    static ToolOutput awaiting_approval(std::string text) {
        return {Kind::Success, std::move(text), std::nullopt, true};
    }
    static ToolOutput error(std::string text) { return {Kind::Error, std::move(text), std::nullopt}; }
    static ToolOutput needs_scope(ScopeRequest request, std::string message) {
        return {Kind::NeedsScope, std::move(message), std::move(request)};
    }
    bool operator==(const ToolOutput&) const = default;
};

// A failure raised instead of an outcome; the registry hands its display
// text to the model.
struct ToolError {
    enum class Kind : std::uint8_t { InvalidInput, Database, NotFound, Internal };
    Kind kind = Kind::Internal;
    std::string message;

    static ToolError invalid_input(std::string message) { return {Kind::InvalidInput, std::move(message)}; }
    static ToolError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
    static ToolError internal(std::string message) { return {Kind::Internal, std::move(message)}; }
    static ToolError database(const AppError& error) { return {Kind::Database, error.message()}; }

    std::string display() const;
};

using ToolResult = std::expected<ToolOutput, ToolError>;

// One row-write guardrail rule of a workflow run: the only values the agent
// may write into `column` of rows of `entity_type_id`.
struct RowWriteConstraint {
    Uuid entity_type_id;
    std::string column;
    std::vector<nlohmann::json> allowed_values;
};

// What a call receives besides its input; read-only during the call.
struct ToolContext {
    db::Pool pool;
    UserId user_id;
    std::optional<Uuid> session_id = std::nullopt;
    std::optional<std::string> tool_use_id = std::nullopt;
    // Actions that leave the system wait in the outbox unless the user
    // switched approval off; the safe answer is the default.
    bool approval_required = true;
    bool is_local = false;
    // The guardrail of the workflow run this turn belongs to; empty outside
    // one. (The entity-type and row scope is the session's, read from it.)
    std::vector<RowWriteConstraint> row_write_constraints = {};
    // Requested when the turn is stopped; a tool that runs for long checks
    // it and returns early, so a stop ends the call promptly.
    std::stop_token stop_token = {};
    // Sends a progress line of this call to the turn's live stream; empty
    // outside a turn.
    std::function<void(std::string message)> report_progress = {};
};

inline constexpr std::size_t kDefaultStashThreshold = 4096;
inline constexpr std::size_t kNeverStash = std::numeric_limits<std::size_t>::max();

// The notice placed in the Handle of a stashed body of `size` bytes.
std::string default_stash_summary(std::size_t size);

// Tool objects are built once per registry and then shared read-only by
// every call, possibly from several threads at once.
class Tool {
public:
    virtual ~Tool() = default;

    virtual std::string_view name() const = 0;
    virtual llm_core::ToolDefinition definition() const = 0;
    virtual ToolCategory category() const = 0;
    virtual ToolResult execute(nlohmann::json input, const ToolContext& context) const = 0;
    virtual std::vector<ToolEffect> effects() const { return {}; }
    // Whether the history view must leave this tool's older results whole
    // (their content is what a later step reads back).
    virtual bool keeps_results_whole() const { return false; }
    // The largest body that stays inline; 0 stashes every non-empty result,
    // kNeverStash none.
    virtual std::size_t stash_threshold() const { return kDefaultStashThreshold; }
    virtual std::string stash_summary(std::string_view body) const {
        return default_stash_summary(body.size());
    }
};

// Whether a successful body of this size leaves the conversation for the blob store.
inline bool exceeds_threshold(std::size_t body_size, std::size_t threshold) {
    return body_size > threshold;
}

struct ToolCatalogEntry {
    std::string name;
    std::string description;
    std::string category;
    std::vector<ToolEffect> effects;
    ToolTier tier = ToolTier::Read;
    nlohmann::json input_schema;
};

ToolCatalogEntry catalogue_entry(const Tool& tool);
nlohmann::ordered_json catalogue_entry_json(const ToolCatalogEntry& entry);

}  // namespace orvel_backend::agent::tool
