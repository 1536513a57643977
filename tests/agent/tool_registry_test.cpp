// The built-in tool set: its size by group and category, the order the model
// and the catalogue see it in (also across processes), the tiers implied by
// declared effects, dispatch by name, the enabled-tool filter, and the
// argument helpers tools share.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/builtin_tools.hpp"
#include "agent/registry.hpp"
#include "agent/tool.hpp"
#include "agent/tool_names.hpp"
#include "agent/tool_services.hpp"
#include "core/hash.hpp"
#include "core/text.hpp"
#include "support/app_harness.hpp"
#include "support/migrated_database.hpp"
#include "support/process.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent;
using nlohmann::json;
using tool::EffectKind;
using tool::Source;
using tool::SourceKind;
using tool::ToolEffect;
using tool::ToolTier;

constexpr const char* kDigestRequest = "MORVEX_PRINT_TOOL_DIGEST";

// Everything a model or a catalogue reader sees of the full tool set, as text.
std::string tool_set_text() {
    std::string text;
    for (const auto& definition : registry::build_registry(std::nullopt, true).definitions()) {
        llm_core::append_json_text(text, definition);
        text += '\n';
    }
    for (const auto& entry : registry::tool_catalogue(true))
        text += tool::catalogue_entry_json(entry).dump() + '\n';
    return text;
}

std::string tool_set_digest() {
    std::string hex;
    for (auto byte : hash::sha256(tool_set_text())) hex += fmt::format("{:02x}", byte);
    return hex;
}

// Run by the test below in a second process of this binary.
TEST(ToolSetDigest, PrintsItselfWhenAnotherProcessAsks) {
    if (!std::getenv(kDigestRequest)) GTEST_SKIP() << "helper mode of SameInAnotherProcess";
    std::printf("tool-set-digest=%s\n", tool_set_digest().c_str());
}

// Hash maps are keyed per process; nothing that leaves the registry may show it.
TEST(ToolSetDigest, SameInAnotherProcess) {
    support::TempDir folder("tool-digest");
    support::ChildProcess child(std::filesystem::read_symlink("/proc/self/exe").string(),
                                {"--gtest_filter=ToolSetDigest.PrintsItselfWhenAnotherProcessAsks"},
                                {{kDigestRequest, "1"}}, folder.path());
    ASSERT_EQ(child.wait(), 0) << child.errors();
    auto expected = "tool-set-digest=" + tool_set_digest();
    EXPECT_NE(child.output().find(expected), std::string::npos) << child.output();
}

TEST(ToolRegistry, HoldsTheBaseGroupAndTheLocalGroup) {
    auto base = registry::build_registry(std::nullopt, false);
    auto full = registry::build_registry(std::nullopt, true);
    EXPECT_EQ(base.size(), 98u);
    EXPECT_EQ(full.size(), 121u);
    EXPECT_EQ(builtin_tools::base_group().size() + builtin_tools::local_group().size(), 121u)
        << "a name registered twice would hide a tool";
    EXPECT_FALSE(base.contains("rag_search"));
    EXPECT_TRUE(full.contains("rag_search"));
    EXPECT_FALSE(base.contains("execute_command"));

    std::map<std::string, int> per_category;
    for (const auto& entry : registry::tool_catalogue(true)) ++per_category[entry.category];
    const std::map<std::string, int> expected = {
        {"entity_read", 5},  {"entity_write", 2},  {"schema", 5},   {"query", 6},
        {"relationship", 2}, {"web", 5},           {"browser", 13}, {"integrations", 4},
        {"filesystem", 13},  {"search", 4},        {"skills", 5},   {"docs", 2},
        {"protocols", 4},    {"orchestration", 6}, {"library", 9},  {"authoring", 32},
        {"execution", 4},
    };
    EXPECT_EQ(per_category, expected);
}

TEST(ToolRegistry, DefinitionsAndCatalogueAreSorted) {
    auto full = registry::build_registry(std::nullopt, true);
    auto definitions = full.definitions();
    ASSERT_EQ(definitions.size(), 121u);
    for (std::size_t index = 1; index < definitions.size(); ++index)
        EXPECT_LT(definitions[index - 1].name, definitions[index].name);
    for (const auto& definition : definitions) {
        EXPECT_FALSE(definition.description.empty()) << definition.name;
        EXPECT_EQ(definition.input_schema["type"], "object") << definition.name;
    }

    auto catalogue = registry::tool_catalogue(false);
    ASSERT_EQ(catalogue.size(), 98u);
    EXPECT_EQ(catalogue.front().name, "create_file_template");
    EXPECT_EQ(catalogue.back().name, "youtube_transcript_fetcher");
    for (std::size_t index = 1; index < catalogue.size(); ++index) {
        const auto& before = catalogue[index - 1];
        const auto& after = catalogue[index];
        EXPECT_TRUE(std::tie(before.category, before.name) < std::tie(after.category, after.name))
            << before.name << " before " << after.name;
    }
}

TEST(ToolRegistry, EnabledListKeepsNamedAndAlwaysAvailableTools) {
    struct Case {
        const char* label;
        std::optional<std::vector<std::string>> allowed;
        bool include_local;
        std::size_t size;
        std::vector<std::string> present, absent;
    };
    const std::vector<Case> cases = {
        {"no list", std::nullopt, false, 98, {"list_rows"}, {"rag_search"}},
        {"empty list",
         std::vector<std::string>{},
         false,
         5,
         {"read_tool_result", "mark_in_progress"},
         {"list_rows"}},
        {"a name and an unknown one",
         std::vector<std::string>{"web_search", "nope"},
         false,
         6,
         {"web_search", "skip_checklist_item"},
         {"nope", "fetch_url"}},
        {"a local tool without the local group",
         std::vector<std::string>{"rag_search"},
         false,
         5,
         {},
         {"rag_search"}},
        {"a local tool with it", std::vector<std::string>{"rag_search"}, true, 6, {"rag_search"}, {}},
    };
    for (const auto& c : cases) {
        auto kept = registry::build_registry(c.allowed, c.include_local);
        EXPECT_EQ(kept.size(), c.size) << c.label;
        for (const auto& name : c.present) EXPECT_TRUE(kept.contains(name)) << c.label << ": " << name;
        for (const auto& name : c.absent) EXPECT_FALSE(kept.contains(name)) << c.label << ": " << name;
    }
    // MCP servers only count on the local machine.
    registry::TurnTools turn{.session_id = std::nullopt,
                             .enabled_tools = std::vector<std::string>{},
                             .is_local = false,
                             .active_mcp_servers = {Uuid::new_v4()}};
    bool asked = false;
    auto filtered = registry::build_filtered_registry(turn, [&](const std::vector<Uuid>&) {
        asked = true;
        return std::vector<std::shared_ptr<const tool::Tool>>{};
    });
    EXPECT_FALSE(asked);
    EXPECT_EQ(filtered.size(), 5u);
}

TEST(ToolTiers, FollowTheMostSevereEffectByRank) {
    auto path = ToolEffect{EffectKind::ReadPath, Source::from_input("/path")};
    auto command = ToolEffect{EffectKind::ExecuteCommand, Source::from_input("/working_dir")};
    auto os_state = ToolEffect{EffectKind::OsState, {}, {}, "process"};
    auto get =
        ToolEffect{EffectKind::OutboundHttp, Source::literal("GET"), Source::of(SourceKind::InSsrfAllowlist)};
    auto chosen = ToolEffect{EffectKind::OutboundHttp, Source::from_input("/method"),
                             Source::of(SourceKind::InSsrfAllowlist)};
    auto post = ToolEffect{EffectKind::OutboundHttp, Source::literal("POST"), Source::literal("example.org")};
    struct Case {
        const char* label;
        std::vector<ToolEffect> effects;
        ToolTier tier;
    };
    const std::vector<Case> cases = {
        {"none", {}, ToolTier::Read},
        {"read path then command", {path, command}, ToolTier::CommandExecution},
        {"command then OS state", {command, os_state}, ToolTier::DisallowedByDefault},
        {"OS state then command", {os_state, command}, ToolTier::DisallowedByDefault},
        {"literal GET", {get}, ToolTier::BoundedRead},
        {"method from the input", {chosen}, ToolTier::IrreversibleSideEffect},
        {"literal POST", {post}, ToolTier::IrreversibleSideEffect},
    };
    for (const auto& c : cases) EXPECT_EQ(tool::tier_of(c.effects), c.tier) << c.label;

    // The declared tables reach the catalogue.
    std::map<std::string, std::string> tiers;
    for (const auto& entry : registry::tool_catalogue(true)) tiers[entry.name] = tool::as_str(entry.tier);
    EXPECT_EQ(tiers["http_request"], "irreversible_side_effect");
    EXPECT_EQ(tiers["web_search"], "bounded_read");
    EXPECT_EQ(tiers["execute_command"], "command_execution");
    EXPECT_EQ(tiers["send_email"], "irreversible_side_effect");
    EXPECT_EQ(tiers["write_file"], "reversible_mutation");
    EXPECT_EQ(tiers["read_tool_result"], "read");
}

TEST(ToolCatalogue, WritesEffectsInTheirTaggedForm) {
    auto registry = registry::build_registry(std::nullopt, true);
    auto entry = tool::catalogue_entry(*registry.find("add_column"));
    auto written = tool::catalogue_entry_json(entry);
    EXPECT_EQ(written["effects"].dump(),
              R"([{"effect":"schema_modify","name":{"kind":"from_input","pointer":"/entity_type_id"}}])");
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "category", "effects", "tier",
                                              "input_schema"}));

    auto ingest = tool::catalogue_entry_json(tool::catalogue_entry(*registry.find("ingest_youtube_url")));
    ASSERT_EQ(ingest["effects"].size(), 3u);
    EXPECT_EQ(ingest["effects"][0].dump(),
              R"({"effect":"write_path","glob":{"kind":"from_input","pointer":"/output_folder"}})");
    EXPECT_EQ(ingest["effects"][1]["method"].dump(), R"({"kind":"literal","value":"POST"})");
    auto mail = tool::catalogue_entry_json(tool::catalogue_entry(*registry.find("send_email")));
    EXPECT_EQ(
        mail["effects"][0].dump(),
        R"({"effect":"external_action","channel":"email","recipient":{"kind":"from_input","pointer":"/to"}})");
}

// A tool that fails the way a real one can.
class FailingTool : public tool::Tool {
public:
    std::string_view name() const override { return "list_rows"; }
    llm_core::ToolDefinition definition() const override { return {"list_rows", "fails", json::object()}; }
    tool::ToolCategory category() const override { return tool::ToolCategory::EntityRead; }
    tool::ToolResult execute(json input, const tool::ToolContext&) const override {
        return std::unexpected(tool::ToolError::invalid_input("bad " + input.value("why", std::string())));
    }
};

TEST(ToolDispatch, AnswersEveryFailureAsAnErrorOutcome) {
    auto registry = registry::build_registry(std::nullopt, false);
    auto pool = support::migrated_database("tool_dispatch");
    ASSERT_TRUE(pool);
    tool::ToolContext context{.pool = *pool, .user_id = UserId(Uuid::new_v4())};

    EXPECT_EQ(registry::execute(registry, "nope", json::object(), context),
              tool::ToolOutput::error("Unknown tool: 'nope'"));
    EXPECT_EQ(
        registry::execute(registry, "list_rows", json{{"_collapsed", true}, {"entity_type_id", "x"}},
                          context),
        tool::ToolOutput::error(
            "`list_rows` was called with an elided history placeholder, not real arguments. A "
            "`{\"_collapsed\": true, ...}` object only marks where an earlier call's input was trimmed from "
            "context to save space — it is NOT a usable input. Re-issue `list_rows` with the actual "
            "arguments."));
    // A tool no area has provided an executor for yet (the entity tools have
    // theirs once any router of this process was built).
    for (const auto& input : {json{{"_collapsed", false}}, json{{"_collapsed", "true"}}, json::object()})
        EXPECT_EQ(registry::execute(registry, "web_search", input, context),
                  tool::ToolOutput::error(builtin_tools::not_available_text("web_search")))
            << input.dump();

    registry.register_tool(std::make_shared<FailingTool>());
    EXPECT_EQ(registry.size(), 98u) << "a re-registered name replaces the tool";
    EXPECT_EQ(registry::execute(registry, "list_rows", json{{"why", "paging"}}, context),
              tool::ToolOutput::error("Invalid input: bad paging"));
}

TEST(ToolStash, ThresholdsAndDefaultSummary) {
    auto registry = registry::build_registry(std::nullopt, true);
    struct Case {
        const char* name;
        std::size_t threshold;
    };
    for (auto [name, threshold] : std::initializer_list<Case>{{"get_row", 4096},
                                                              {"web_search", 0},
                                                              {"list_rows", 1024},
                                                              {"execute_command", 16384},
                                                              {"read_file", 65536},
                                                              {"read_tool_result", tool::kNeverStash},
                                                              {"no_such_tool", tool::kNeverStash}})
        EXPECT_EQ(registry.stash_threshold_of(name), threshold) << name;

    EXPECT_FALSE(tool::exceeds_threshold(4096, tool::kDefaultStashThreshold));
    EXPECT_TRUE(tool::exceeds_threshold(4097, tool::kDefaultStashThreshold));
    EXPECT_FALSE(tool::exceeds_threshold(0, 0)) << "an empty result stays inline";
    EXPECT_FALSE(registry.stash_summary_of("no_such_tool", "x"));
    auto summary = registry.stash_summary_of("get_row", std::string(5000, 'x'));
    ASSERT_TRUE(summary);
    EXPECT_TRUE(summary->starts_with("Body stashed (5000 bytes) — this Handle is metadata, NOT the content."))
        << *summary;
}

TEST(ToolCategories, ValidationNamesTheFirstUnknownAndListsAll) {
    EXPECT_TRUE(tool::validate_categories({}));
    EXPECT_TRUE(tool::validate_categories({"web", "web", "execution"}));
    auto refused = tool::validate_categories({"web", "Web", "nope"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::BadRequest);
    EXPECT_EQ(
        refused.error().message(),
        "unknown ToolCategory: 'Web'. Valid values: [\"entity_read\", \"entity_write\", \"schema\", "
        "\"query\", \"relationship\", \"web\", \"browser\", \"integrations\", \"filesystem\", \"search\", "
        "\"skills\", \"docs\", \"protocols\", \"orchestration\", \"library\", \"authoring\", \"execution\"]");
}

TEST(EntityTypeCheck, AnotherUsersTypeIsLikeAMissingOne) {
    auto pool = support::migrated_database("entity_type_check");
    ASSERT_TRUE(pool);
    const std::string owner = "0f8fad5b-d9cb-469f-a165-70867728950f";
    const std::string stranger = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    for (const auto& user : {owner, stranger})
        app_test::query_value(*pool, "INSERT INTO users (user_id) VALUES ($1::uuid) RETURNING 1", user);
    auto type_id = *Uuid::parse(app_test::query_value(*pool,
                                                      "INSERT INTO custom_entity_types (user_id, name, "
                                                      "field_definitions) VALUES ($1::uuid, 'Clients', '[]') "
                                                      "RETURNING entity_type_id",
                                                      owner));
    auto context_of = [&](const std::string& user) {
        return tool::ToolContext{.pool = *pool, .user_id = UserId(*Uuid::parse(user))};
    };
    EXPECT_TRUE(tool::check_entity_type_exists(context_of(owner), type_id));
    auto missing = Uuid::new_v4();
    for (auto [user, id] : {std::pair{stranger, type_id}, std::pair{owner, missing}}) {
        auto refused = tool::check_entity_type_exists(context_of(user), id);
        ASSERT_FALSE(refused);
        EXPECT_EQ(
            refused.error().display(),
            "Invalid input: Entity type " + id.to_string() +
                " does not exist or is not accessible. Call `list_entity_types` to see real UUIDs and retry "
                "with one of those.");
    }
}

TEST(KnownToolName, AsksTheRegistry) {
    EXPECT_TRUE(known_tool_name("list_rows"));
    EXPECT_TRUE(known_tool_name("execute_command"));
    EXPECT_FALSE(known_tool_name("List_rows"));
    EXPECT_FALSE(known_tool_name(""));
}

TEST(UuidArgument, TellsThePlaceholderFromTheMalformed) {
    const std::string placeholder_tail =
        " instead of a real UUID. You MUST look up the actual id first — call `list_rows` / `search_rows` / "
        "`list_entity_types` to get real UUIDs — and then retry this tool with the real value. Never put "
        "natural-language placeholders (brackets, prose, 'TBD', 'unknown', …) in UUID fields.";
    struct Case {
        const char* label;
        json input;
        std::string message;  // empty: parses
    };
    const std::vector<Case> cases = {
        {"hyphenated", {{"id", "0F8FAD5B-D9CB-469F-A165-70867728950E"}}, ""},
        {"simple", {{"id", "0f8fad5bd9cb469fa16570867728950e"}}, ""},
        {"braced", {{"id", "{0f8fad5b-d9cb-469f-a165-70867728950e}"}}, ""},
        {"urn", {{"id", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e"}}, ""},
        {"a number", {{"id", 5}}, "missing or invalid 'id' (expected UUID string)"},
        {"absent", json::object(), "missing or invalid 'id' (expected UUID string)"},
        {"two spaces", {{"id", "  "}}, "'id' was given the placeholder \"  \"" + placeholder_tail},
        {"tbd", {{"id", "tbd"}}, "'id' was given the placeholder \"tbd\"" + placeholder_tail},
        {"angle", {{"id", "<row id>"}}, "'id' was given the placeholder \"<row id>\"" + placeholder_tail},
        {"bracket", {{"id", "[id]"}}, "'id' was given the placeholder \"[id]\"" + placeholder_tail},
        {"prose",
         {{"id", "the first one"}},
         "'id' was given the placeholder \"the first one\"" + placeholder_tail},
        {"line feed", {{"id", "a\nb"}}, "'id' was given the placeholder \"a\\nb\"" + placeholder_tail},
        {"three letters", {{"id", "abc"}}, "invalid UUID for 'id': " + Uuid::parse_failure("abc")},
        {"padded UUID",
         {{"id", " 0f8fad5b-d9cb-469f-a165-70867728950e "}},
         "invalid UUID for 'id': " + Uuid::parse_failure(" 0f8fad5b-d9cb-469f-a165-70867728950e ")},
    };
    for (const auto& c : cases) {
        auto parsed = tool::parse_uuid_arg(c.input, "id");
        if (c.message.empty()) {
            ASSERT_TRUE(parsed) << c.label << ": " << parsed.error().message;
            EXPECT_EQ(parsed->to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e") << c.label;
            continue;
        }
        ASSERT_FALSE(parsed) << c.label;
        EXPECT_EQ(parsed.error().kind, tool::ToolError::Kind::InvalidInput) << c.label;
        EXPECT_EQ(parsed.error().message, c.message) << c.label;
    }
}

}  // namespace
