#include "agent/tool.hpp"

#include <fmt/format.h>

#include <array>

namespace orvel_backend::agent::tool {
namespace {

constexpr std::array<std::string_view, 17> kCategoryNames = {
    "entity_read", "entity_write",  "schema",     "query",     "relationship", "web",
    "browser",     "integrations",  "filesystem", "search",    "skills",       "docs",
    "protocols",   "orchestration", "library",    "authoring", "execution",
};

constexpr std::array<ToolCategory, 17> kCategories = [] {
    std::array<ToolCategory, 17> all{};
    for (std::size_t index = 0; index < all.size(); ++index) all[index] = static_cast<ToolCategory>(index);
    return all;
}();

constexpr std::array<std::string_view, 6> kTierNames = {
    "read",
    "bounded_read",
    "reversible_mutation",
    "irreversible_side_effect",
    "disallowed_by_default",
    "command_execution",
};
constexpr std::array<int, 6> kTierRanks = {0, 1, 2, 3, 5, 4};

constexpr std::array<std::string_view, 11> kEffectNames = {
    "read_path",       "write_path",          "read_entity_type",     "write_entity_type",
    "schema_modify",   "outbound_http",       "external_action",      "o_s_state",
    "execute_command", "read_internal_state", "write_internal_state",
};

constexpr std::array<std::string_view, 11> kSurfaceNames = {
    "embedded_docs",    "protocol_library", "skill_library",  "tool_preset_library",
    "persona_library",  "template_library", "workflow_library", "protocol_session",
    "rag_index",        "spatial_index",    "filesystem_change_queue",
};

constexpr std::array<std::string_view, 7> kSourceNames = {
    "literal",  "from_input", "in_read_allowlist", "in_write_allowlist",
    "in_scope", "any",        "in_ssrf_allowlist",
};

nlohmann::ordered_json source_json(const Source& source) {
    nlohmann::ordered_json out;
    out["kind"] = kSourceNames[static_cast<std::size_t>(source.kind)];
    if (source.kind == SourceKind::Literal) out["value"] = source.text;
    if (source.kind == SourceKind::FromInput) out["pointer"] = source.text;
    return out;
}

}  // namespace

std::string_view as_str(ToolCategory category) {
    return kCategoryNames[static_cast<std::size_t>(category)];
}

std::span<const ToolCategory> all_categories() {
    return kCategories;
}

std::optional<ToolCategory> category_from_name(std::string_view name) {
    for (auto category : kCategories)
        if (as_str(category) == name) return category;
    return std::nullopt;
}

Result<void> validate_categories(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (category_from_name(name)) continue;
        std::vector<std::string> quoted;
        for (auto valid : kCategoryNames) quoted.push_back(fmt::format("\"{}\"", valid));
        return std::unexpected(AppError::bad_request(
            fmt::format("unknown ToolCategory: '{}'. Valid values: [{}]", name, fmt::join(quoted, ", "))));
    }
    return {};
}

std::string_view as_str(ToolTier tier) {
    return kTierNames[static_cast<std::size_t>(tier)];
}

int rank(ToolTier tier) {
    return kTierRanks[static_cast<std::size_t>(tier)];
}

ToolTier implied_tier(const ToolEffect& effect) {
    switch (effect.kind) {
        case EffectKind::ReadPath:
        case EffectKind::ReadEntityType:
        case EffectKind::ReadInternalState:
            return ToolTier::Read;
        case EffectKind::WritePath:
        case EffectKind::WriteEntityType:
        case EffectKind::SchemaModify:
        case EffectKind::WriteInternalState:
            return ToolTier::ReversibleMutation;
        case EffectKind::OutboundHttp:
            // Only a GET fixed by the tool is a bounded read; a method the
            // model chooses may be anything.
            return effect.source.kind == SourceKind::Literal && effect.source.text == "GET"
                       ? ToolTier::BoundedRead
                       : ToolTier::IrreversibleSideEffect;
        case EffectKind::ExternalAction:
            return ToolTier::IrreversibleSideEffect;
        case EffectKind::OsState:
            return ToolTier::DisallowedByDefault;
        case EffectKind::ExecuteCommand:
            return ToolTier::CommandExecution;
    }
    return ToolTier::DisallowedByDefault;
}

ToolTier tier_of(std::span<const ToolEffect> effects) {
    auto tier = ToolTier::Read;
    for (const auto& effect : effects) {
        auto implied = implied_tier(effect);
        if (rank(implied) > rank(tier)) tier = implied;
    }
    return tier;
}

nlohmann::ordered_json effect_json(const ToolEffect& effect) {
    nlohmann::ordered_json out;
    out["effect"] = kEffectNames[static_cast<std::size_t>(effect.kind)];
    switch (effect.kind) {
        case EffectKind::ReadPath:
        case EffectKind::WritePath:
            out["glob"] = source_json(effect.source);
            break;
        case EffectKind::ReadEntityType:
        case EffectKind::WriteEntityType:
        case EffectKind::SchemaModify:
            out["name"] = source_json(effect.source);
            break;
        case EffectKind::OutboundHttp:
            out["method"] = source_json(effect.source);
            out["domain"] = source_json(effect.domain);
            break;
        case EffectKind::ExternalAction:
            out["channel"] = effect.label;
            out["recipient"] = source_json(effect.source);
            break;
        case EffectKind::OsState:
            out["kind"] = effect.label;
            break;
        case EffectKind::ExecuteCommand:
            out["working_dir"] = source_json(effect.source);
            break;
        case EffectKind::ReadInternalState:
        case EffectKind::WriteInternalState:
            out["surface"] = effect.label;
            break;
    }
    return out;
}

std::string_view as_str(InternalStateSurface surface) {
    return kSurfaceNames[static_cast<std::size_t>(surface)];
}

std::optional<InternalStateSurface> surface_from_name(std::string_view name) {
    for (std::size_t index = 0; index < kSurfaceNames.size(); ++index)
        if (kSurfaceNames[index] == name) return static_cast<InternalStateSurface>(index);
    return std::nullopt;
}

nlohmann::ordered_json scope_request_json(const ScopeRequest& request) {
    nlohmann::ordered_json out;
    out["kind"] = request.kind == ScopeKind::AddReadScope ? "add_read_scope" : "add_write_scope";
    out["path"] = request.path;
    return out;
}

std::string ToolError::display() const {
    switch (kind) {
        case Kind::InvalidInput:
            return "Invalid input: " + message;
        case Kind::Database:
            return "Database error: " + message;
        case Kind::NotFound:
            return "Not found: " + message;
        case Kind::Internal:
            return "Internal error: " + message;
    }
    return message;
}

std::string default_stash_summary(std::size_t size) {
    return fmt::format(
        "Body stashed ({} bytes) — this Handle is metadata, NOT the content. Call `read_tool_result` with "
        "the "
        "`ref_id` field to read the body. If `size_bytes` is too large to read whole, pass `head_bytes` or "
        "`tail_bytes` to slice. Do not re-call the original tool — you will just get another Handle of the "
        "same "
        "body.",
        size);
}

ToolCatalogEntry catalogue_entry(const Tool& tool) {
    auto definition = tool.definition();
    auto effects = tool.effects();
    auto tier = tier_of(effects);
    return ToolCatalogEntry{
        .name = std::move(definition.name),
        .description = std::move(definition.description),
        .category = std::string(as_str(tool.category())),
        .effects = std::move(effects),
        .tier = tier,
        .input_schema = std::move(definition.input_schema),
    };
}

nlohmann::ordered_json catalogue_entry_json(const ToolCatalogEntry& entry) {
    nlohmann::ordered_json out;
    out["name"] = entry.name;
    out["description"] = entry.description;
    out["category"] = entry.category;
    out["effects"] = nlohmann::ordered_json::array();
    for (const auto& effect : entry.effects) out["effects"].push_back(effect_json(effect));
    out["tier"] = as_str(entry.tier);
    out["input_schema"] = nlohmann::ordered_json::parse(entry.input_schema.dump());
    return out;
}

}  // namespace orvel_backend::agent::tool
