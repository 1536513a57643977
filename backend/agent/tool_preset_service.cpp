#include "agent/tool_preset_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "agent/tool.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::tool_preset_service {
namespace {

using models::ToolPreset;

constexpr std::string_view kUniqueViolation = "23505";
constexpr std::size_t kMaxNameCharacters = 80;

// Lists leave as JSON and timestamps as microseconds since the epoch, so that
// reading them depends on neither array syntax nor the session's time zone.
constexpr std::string_view kColumns =
    "preset_id, user_id, name, to_jsonb(included_categories) AS included_categories, "
    "to_jsonb(also_include) AS also_include, to_jsonb(also_exclude) AS also_exclude, "
    "to_jsonb(mcp_servers) AS mcp_servers, "
    "(extract(epoch FROM created_at) * 1000000)::int8 AS created_at, "
    "(extract(epoch FROM updated_at) * 1000000)::int8 AS updated_at";

// A JSON array parameter as a SQL array, element order and duplicates kept.
std::string array_of(int parameter, std::string_view cast = "") {
    return fmt::format(
        "ARRAY(SELECT value{} FROM jsonb_array_elements_text(${}::jsonb) WITH ORDINALITY AS e(value, "
        "position) "
        "ORDER BY position)",
        cast, parameter);
}

Result<std::vector<std::string>> text_list(const db::Row& row, std::string_view column) {
    std::vector<std::string> list;
    for (const auto& entry : TRY(row.json(column))) list.push_back(entry.get<std::string>());
    return list;
}

Result<models::PresetTime> time_of(const db::Row& row, std::string_view column) {
    return models::PresetTime(std::chrono::microseconds(TRY(row.int64(column))));
}

Result<ToolPreset> preset_from_row(const db::Row& row) {
    ToolPreset preset;
    preset.preset_id = TRY(row.uuid("preset_id"));
    preset.user_id = TRY(row.uuid("user_id"));
    preset.name = TRY(row.text("name"));
    preset.included_categories = TRY(text_list(row, "included_categories"));
    preset.also_include = TRY(text_list(row, "also_include"));
    preset.also_exclude = TRY(text_list(row, "also_exclude"));
    for (const auto& id : TRY(text_list(row, "mcp_servers"))) {
        auto parsed = Uuid::parse(id);
        if (!parsed) return std::unexpected(AppError::internal("unreadable MCP server id in a tool preset"));
        preset.mcp_servers.push_back(*parsed);
    }
    preset.created_at = TRY(time_of(row, "created_at"));
    preset.updated_at = TRY(time_of(row, "updated_at"));
    return preset;
}

nlohmann::json id_texts(const std::vector<Uuid>& ids) {
    auto texts = nlohmann::json::array();
    for (const auto& id : ids) texts.push_back(id.to_string());
    return texts;
}

// Unicode white space, as the name is trimmed of it.
std::size_t white_prefix(std::string_view text) {
    static constexpr std::array<std::string_view, 25> kWhite = {
        " ",
        "\t",
        "\n",
        "\v",
        "\f",
        "\r",
        "\xC2\x85",
        "\xC2\xA0",
        "\xE1\x9A\x80",
        "\xE2\x80\x80",
        "\xE2\x80\x81",
        "\xE2\x80\x82",
        "\xE2\x80\x83",
        "\xE2\x80\x84",
        "\xE2\x80\x85",
        "\xE2\x80\x86",
        "\xE2\x80\x87",
        "\xE2\x80\x88",
        "\xE2\x80\x89",
        "\xE2\x80\x8A",
        "\xE2\x80\xA8",
        "\xE2\x80\xA9",
        "\xE2\x80\xAF",
        "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    for (auto white : kWhite)
        if (text.starts_with(white)) return white.size();
    return 0;
}
std::size_t white_suffix(std::string_view text) {
    for (std::size_t size : {1u, 2u, 3u}) {
        if (text.size() < size) break;
        auto tail = text.substr(text.size() - size);
        if (white_prefix(tail) == size) return size;
    }
    return 0;
}

std::size_t count_characters(std::string_view text) {
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Result<std::string> validate_name(std::string_view name) {
    while (auto size = white_prefix(name)) name.remove_prefix(size);
    while (auto size = white_suffix(name)) name.remove_suffix(size);
    if (name.empty()) return std::unexpected(AppError::bad_request("preset name cannot be empty"));
    if (count_characters(name) > kMaxNameCharacters)
        return std::unexpected(AppError::bad_request("preset name too long (max 80 characters)"));
    return std::string(name);
}

AppError map_unique_violation(AppError error) {
    auto cause = error.db_error();
    if (cause && cause->sqlstate == kUniqueViolation)
        return AppError::conflict("a preset with this name already exists");
    return error;
}

Result<std::vector<ToolPreset>> list_presets(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->execute(
        fmt::format("SELECT {} FROM tool_presets WHERE user_id = $1 ORDER BY updated_at DESC", kColumns),
        user.value));
    std::vector<ToolPreset> presets;
    for (const auto& row : rows.rows()) presets.push_back(TRY(preset_from_row(row)));
    return presets;
}

namespace {
Result<std::optional<ToolPreset>> find_preset(const db::Pool& pool, UserId user, const Uuid& preset_id) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        fmt::format("SELECT {} FROM tool_presets WHERE preset_id = $1 AND user_id = $2", kColumns), preset_id,
        user.value));
    if (!row) return std::optional<ToolPreset>();
    return std::optional(TRY(preset_from_row(*row)));
}
}  // namespace

Result<ToolPreset> get_preset(const db::Pool& pool, UserId user, const Uuid& preset_id) {
    auto preset = TRY(find_preset(pool, user, preset_id));
    if (!preset) return std::unexpected(AppError::not_found("not found"));
    return std::move(*preset);
}

Result<ToolPreset> create_preset(const db::Pool& pool, UserId user,
                                 const models::CreateToolPresetRequest& request) {
    auto name = TRY(validate_name(request.name));
    TRY(agent::tool::validate_categories(request.included_categories));
    auto connection = TRY(pool.acquire());
    auto row = connection->query_one(
        fmt::format(
            "INSERT INTO tool_presets (user_id, name, included_categories, also_include, also_exclude, "
            "mcp_servers) VALUES ($1, $2, {}, {}, {}, {}) RETURNING {}",
            array_of(3), array_of(4), array_of(5), array_of(6, "::uuid"), kColumns),
        user.value, name, nlohmann::json(request.included_categories), nlohmann::json(request.also_include),
        nlohmann::json(request.also_exclude), id_texts(request.mcp_servers));
    if (!row) return std::unexpected(map_unique_violation(std::move(row).error()));
    return preset_from_row(*row);
}

Result<ToolPreset> update_preset(const db::Pool& pool, UserId user, const Uuid& preset_id,
                                 const models::UpdateToolPresetRequest& request) {
    auto stored = TRY(get_preset(pool, user, preset_id));
    auto name = request.name ? TRY(validate_name(*request.name)) : stored.name;
    auto categories = request.included_categories.value_or(stored.included_categories);
    // The stored list is checked again too: a category may have been renamed since.
    TRY(agent::tool::validate_categories(categories));
    auto also_include = request.also_include.value_or(stored.also_include);
    auto also_exclude = request.also_exclude.value_or(stored.also_exclude);
    auto mcp_servers = request.mcp_servers.value_or(stored.mcp_servers);
    auto connection = TRY(pool.acquire());
    auto row = connection->query_opt(
        fmt::format("UPDATE tool_presets SET name = $1, included_categories = {}, also_include = {}, "
                    "also_exclude = {}, mcp_servers = {}, updated_at = now() "
                    "WHERE preset_id = $6 AND user_id = $7 RETURNING {}",
                    array_of(2), array_of(3), array_of(4), array_of(5, "::uuid"), kColumns),
        name, nlohmann::json(categories), nlohmann::json(also_include), nlohmann::json(also_exclude),
        id_texts(mcp_servers), preset_id, user.value);
    if (!row) return std::unexpected(map_unique_violation(std::move(row).error()));
    if (!*row) return std::unexpected(AppError::not_found("not found"));
    return preset_from_row(**row);
}

Result<void> delete_preset(const db::Pool& pool, UserId user, const Uuid& preset_id) {
    auto connection = TRY(pool.acquire());
    auto deleted = TRY(connection->execute(
        "DELETE FROM tool_presets WHERE preset_id = $1 AND user_id = $2 AND is_built_in = FALSE", preset_id,
        user.value));
    if (deleted.affected() == 1) return {};
    auto row = TRY(connection->query_opt(
        "SELECT is_built_in FROM tool_presets WHERE preset_id = $1 AND user_id = $2", preset_id, user.value));
    if (row && TRY(row->boolean("is_built_in")))
        return std::unexpected(AppError::forbidden("built-in Tool Presets cannot be deleted"));
    return std::unexpected(AppError::not_found("not found"));
}

Result<std::optional<std::vector<std::string>>> get_preset_for_resolution(const db::Pool& pool,
                                                                          const CataloguePairs& pairs,
                                                                          UserId user,
                                                                          const Uuid& preset_id) {
    auto preset = TRY(find_preset(pool, user, preset_id));
    if (!preset) return std::optional<std::vector<std::string>>();
    return std::optional(resolve_preset_tools(*preset, pairs));
}

std::vector<std::string> resolve_preset_tools(const ToolPreset& preset, const CataloguePairs& pairs) {
    std::set<std::string, std::less<>> known;
    std::set<std::string, std::less<>> categories(preset.included_categories.begin(),
                                                  preset.included_categories.end());
    std::set<std::string> result;
    for (const auto& [name, category] : pairs) {
        known.insert(name);
        if (categories.contains(category)) result.insert(name);
    }
    for (const auto& name : preset.also_include)
        if (known.contains(name)) result.insert(name);
    for (const auto& name : preset.also_exclude) result.erase(name);
    // std::set<std::string> orders by bytes, the order the list is promised in.
    return {result.begin(), result.end()};
}

models::ToolPresetSummary summarize_preset(const ToolPreset& preset, const CataloguePairs& pairs) {
    return models::ToolPresetSummary{
        .preset_id = preset.preset_id,
        .name = preset.name,
        .included_categories = preset.included_categories,
        .also_include_count = preset.also_include.size(),
        .also_exclude_count = preset.also_exclude.size(),
        .resolved_tool_count = resolve_preset_tools(preset, pairs).size(),
        .updated_at = preset.updated_at,
    };
}

std::span<const models::ToolTemplate> tool_templates() {
    static const std::vector<models::ToolTemplate> templates = {
        {"Read-only",
         "Reads entity data, runs queries, follows relationships, and consults skills/docs. Never proposes "
         "writes "
         "or hits external services. Can delegate sub-investigations to scoped worker agents.",
         {"entity_read", "query", "relationship", "schema", "search", "docs", "skills", "orchestration"},
         {},
         {}},
        {"Read & Propose Writes",
         "Read-only plus the entity-write tools. Writes still queue into the Pending Change review flow. Can "
         "delegate sub-investigations to scoped worker agents.",
         {"entity_read", "entity_write", "query", "relationship", "schema", "search", "docs", "skills",
          "orchestration"},
         {},
         {}},
        {"Outreach",
         "External integrations (email, LinkedIn, Telegram) plus web search and the minimum entity reads to "
         "look "
         "up who to contact.",
         {"integrations", "web", "entity_read", "relationship"},
         {},
         {}},
        {"Filesystem-read",
         "Reads files and directories under the user's Read Allowlist, plus the entity reads to "
         "cross-reference "
         "filenames with data.",
         {"entity_read", "query", "relationship", "filesystem"},
         {},
         {}},
        {"Coding",
         "Full coding-agent capabilities: shell execution, filesystem read/write, git, build tools, and "
         "entity "
         "management. Command execution runs shell commands with backup-first snapshot-and-diff (Tier 0/1) "
         "and "
         "pre-approval for unknown binaries (Tier 2).",
         {"execution", "filesystem", "entity_read", "entity_write", "schema", "query", "relationship",
          "search", "web", "skills", "docs", "orchestration"},
         {},
         {}},
    };
    return templates;
}

}  // namespace orvel_backend::services::tool_preset_service
