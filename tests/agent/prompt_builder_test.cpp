// The system prompt against a real database: the entity-type catalogue, the
// focused rows and the whole built prompt as exact texts over a small
// workspace, the size budgets that keep a large workspace or one huge row
// out of the prompt, and the failure that reaches the caller.

#include "agent/prompt_builder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "agent/prompt_sections.hpp"
#include "support/entity_fixtures.hpp"
#include "support/log_capture.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent::prompt;
using support::uuid;

constexpr std::string_view kContacts = "c0000000-0000-4000-8000-000000000001";
constexpr std::string_view kTasks = "c0000000-0000-4000-8000-000000000002";
constexpr std::string_view kAda = "d0000000-0000-4000-8000-000000000001";
constexpr std::string_view kReport = "d0000000-0000-4000-8000-000000000002";
constexpr std::string_view kMissing = "d0000000-0000-4000-8000-0000000000ff";

// The guidance for a turn without tools: the two blocks that are always there.
constexpr std::string_view kGuidanceWithoutTools =
    "## Never Pass Placeholders to Tools\n\n"
    "Tool inputs must be REAL values. Do NOT put natural-language placeholders in any field — things like "
    "`\"[I need to find the row_id]\"`, `\"<the python row>\"`, `\"TBD\"`, `\"unknown\"`, or any bracketed "
    "prose. "
    "If you do not yet know a value you need (typically a `row_id` or `entity_type_id`), look it up using "
    "the "
    "tools you have available before retrying. Tools reject placeholder inputs immediately and you cannot "
    "proceed until you supply a concrete value. When a tool returns an error, READ IT — do not re-call the "
    "same "
    "tool with the same bad arguments.\n\n"
    "## Citing Attached Context — REQUIRED when sources are present\n\n"
    "The user may attach RAG chunks to the conversation. They appear in the history as synthetic "
    "`attach_context` "
    "tool_result blocks, each holding one or more sources prefixed with a `Source [N]:` header, where N is a "
    "stable conversation-scoped number.\n\n"
    "**This is not optional.** Whenever a sentence, clause, fact, paraphrase or quoted passage draws on one "
    "of "
    "those sources, append its `[N]` marker at the end of that sentence or clause. The user relies on the "
    "markers "
    "to verify your claims and to click through to the underlying file or entity row; an uncited use leaves "
    "them "
    "unable to audit what you said.\n\n"
    "Example:\n\n"
    "- `Source [1]:` a meeting note — \"Launch moved to March 12.\"\n"
    "- `Source [3]:` a chunk of the style guide — \"Headlines use sentence case.\"\n"
    "- Correct: \"The launch is now on March 12 [1], and its headline should use sentence case [3].\"\n"
    "- Correct: \"The launch announcement follows the March 12 date and the sentence-case rule [1][3].\"\n"
    "- Wrong: \"The launch is on March 12 and headlines use sentence case.\" — both facts come from sources "
    "but "
    "carry no marker.\n\n"
    "Rules:\n\n"
    "- Only cite numbers that appear in `Source [N]:` headers in this conversation. Never invent a number.\n"
    "- Never cite when no `attach_context` block exists in history.\n"
    "- Tool results other than `attach_context` are NOT part of the citation system — do not assign or "
    "invent "
    "`[N]` markers for them.\n"
    "- If a heading or bullet summarizes a single source, cite it at the end of the heading or bullet. If "
    "multiple sources flow through a paragraph, sprinkle the markers sentence-by-sentence so the mapping "
    "stays "
    "clear.\n\n";

constexpr std::string_view kCatalogueHeading =
    "## Available Data Schemas\n\n"
    "These are the entity types (data tables) you can work with. Each line shows:\n"
    "`### <name> (<uuid>) — <row_count> rows, <field_count> fields`.\n\n";

constexpr std::string_view kNoFieldToolNote =
    "**The field definitions are NOT inlined here to save context.** Field metadata is not available through "
    "your current tool set; work from the names and counts below and ask the user when fields matter. ";

// 23:30 on 31 December 2026 two hours behind UTC: already 2027 in UTC.
std::chrono::system_clock::time_point new_years_eve() {
    using namespace std::chrono;
    return sys_days{year{2027} / January / 1} + hours{1} + minutes{30};
}

std::size_t count_of(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

class Prompt : public support::MigratedDatabase {
protected:
    void SetUp() override {
        support::MigratedDatabase::SetUp();
        user_ = new_user();
    }

    UserId user() const { return UserId(user_); }
    std::string user_text() const { return user_.to_string(); }

    void add_type(std::string_view id, std::string_view name, std::optional<std::string> description,
                  std::string_view fields = "[]") {
        sql("INSERT INTO custom_entity_types (entity_type_id, user_id, name, description, field_definitions) "
            "VALUES ($1::uuid, $2::uuid, $3, $4, $5::jsonb)",
            std::string(id), user_text(), std::string(name), description, std::string(fields));
    }

    void add_row(std::string_view id, std::string_view type, std::string_view data,
                 std::string_view metadata = "{}") {
        sql("INSERT INTO custom_entity_rows (row_id, entity_type_id, user_id, data, field_metadata) "
            "VALUES ($1::uuid, $2::uuid, $3::uuid, $4::jsonb, $5::jsonb)",
            std::string(id), std::string(type), user_text(), std::string(data), std::string(metadata));
    }

    // Two types, three rows: Contacts with a system field among three, Tasks
    // without description or fields.
    void add_workspace() {
        add_type(
            kContacts, "Contacts", "  People we work with\n",
            R"([{"name":"uid","default_column":true},{"name":"email"},{"name":"phone","default_column":false}])");
        add_type(kTasks, "Tasks", std::nullopt);
        add_row(kAda, kContacts, R"({"name":"Ada","email":"ada@example.com","B":1})",
                R"({"email":{"source":"agent"}})");
        add_row("d0000000-0000-4000-8000-000000000003", kContacts, R"({"name":"Bob"})");
        add_row(kReport, kTasks, R"({"title":"Quarterly report"})");
    }

    std::string catalogue(std::vector<Uuid> input, std::vector<Uuid> output, const ToolNames& tools = {}) {
        auto text = build_entity_schemas_section(pool(), user(), input, output, tools);
        EXPECT_TRUE(text) << text.error().fmt();
        return text.value_or("");
    }

private:
    Uuid user_;
};

TEST_F(Prompt, CatalogueListsTypesByNameWithCountsAndWriteTargets) {
    add_workspace();
    auto text = catalogue({}, {uuid(kContacts)}, {"get_entity_type", "search_rows"});
    EXPECT_EQ(
        text,
        std::string(kCatalogueHeading) +
            "**The field definitions are NOT inlined here to save context.** Before you write to a type "
            "or need to reason about its fields, call `get_entity_type` with the UUID — it returns the "
            "full field list with types, required flags, validation rules, options, and hints. For "
            "reading, prefer `search_rows` which will tell you about relevant fields implicitly in "
            "their results.\n\n"
            "### Contacts (`c0000000-0000-4000-8000-000000000001`) — 2 rows, 2 fields\n"
            "People we work with\n"
            "**Write target** — you can create/update rows here.\n\n");
}

TEST_F(Prompt, CatalogueScopeAndToolWording) {
    add_workspace();
    const std::string contacts_block =
        "### Contacts (`c0000000-0000-4000-8000-000000000001`) — 2 rows, 2 fields\n"
        "People we work with\n";
    const std::string tasks_block =
        "### Tasks (`c0000000-0000-4000-8000-000000000002`) — 1 rows, 0 fields\n\n";
    const std::string write_mark = "**Write target** — you can create/update rows here.\n";
    const std::string intro = std::string(kCatalogueHeading) + std::string(kNoFieldToolNote);

    // Both lists empty: every type, in name order; no read tool: the note's
    // space runs straight into the blank line.
    EXPECT_EQ(catalogue({}, {}), intro + "\n\n" + contacts_block + "\n" + tasks_block);
    // Named in both lists: one block, with the mark; a read-only type has none.
    EXPECT_EQ(catalogue({uuid(kContacts), uuid(kTasks)}, {uuid(kContacts), uuid(kContacts)}),
              intro + "\n\n" + contacts_block + write_mark + "\n" + tasks_block);
    // Ids of nothing the user has are ignored; none left means no section.
    EXPECT_EQ(catalogue({uuid(kTasks), uuid(kMissing)}, {}), intro + "\n\n" + tasks_block);
    EXPECT_EQ(catalogue({uuid(kMissing)}, {}), "");
    // All three read tools in their fixed order, whatever the set holds; a
    // name differing only in case is another tool.
    EXPECT_EQ(
        catalogue({uuid(kTasks)}, {}, {"search_rows", "fulltext_search", "query_rows", "Get_Entity_Type"}),
        intro +
            "For reading, prefer `query_rows` / `fulltext_search` / `search_rows` which will tell you about "
            "relevant fields implicitly in their results.\n\n" +
            tasks_block);
}

TEST_F(Prompt, CatalogueCountsFieldsAndCutsDescriptions) {
    struct Case {
        std::string_view id;
        std::string name;
        std::optional<std::string> description;
        std::string fields;
        std::string expected_block;
    };
    std::string accents;
    for (int index = 0; index < 120; ++index) accents += "é";
    const std::string x120(120, 'x');
    const std::vector<Case> cases = {
        {"c0000000-0000-4000-8000-0000000000a1", "A exact", x120, "[]",
         "### A exact (`c0000000-0000-4000-8000-0000000000a1`) — 0 rows, 0 fields\n" + x120 + "\n\n"},
        {"c0000000-0000-4000-8000-0000000000a2", "B long", x120 + "yz",
         R"([{"default_column":true},{},{"default_column":false},{"default_column":"true"},5])",
         "### B long (`c0000000-0000-4000-8000-0000000000a2`) — 0 rows, 4 fields\n" + x120 + "…\n\n"},
        {"c0000000-0000-4000-8000-0000000000a3", "C accents", accents, R"({"a":1})",
         "### C accents (`c0000000-0000-4000-8000-0000000000a3`) — 0 rows, 0 fields\n" + accents + "\n\n"},
        {"c0000000-0000-4000-8000-0000000000a4", "D blank", " \n\t ", R"("text")",
         "### D blank (`c0000000-0000-4000-8000-0000000000a4`) — 0 rows, 0 fields\n\n"},
        {"c0000000-0000-4000-8000-0000000000a5", "E inner", "\u00a0line one\nline two ", "[]",
         "### E inner (`c0000000-0000-4000-8000-0000000000a5`) — 0 rows, 0 fields\nline one\nline two\n\n"},
    };
    for (const auto& c : cases) add_type(c.id, c.name, c.description, c.fields);
    auto text = catalogue({}, {});
    for (const auto& c : cases)
        EXPECT_NE(text.find(c.expected_block), std::string::npos) << c.name << "\n" << text;
}

TEST_F(Prompt, CatalogueStopsAtItsBudgetAndCutsAHugeName) {
    sql("INSERT INTO custom_entity_types (user_id, name, description) "
        "SELECT $1::uuid, 'Type ' || lpad(n::text, 4, '0'), repeat('d', 150) FROM generate_series(1, 600) n",
        user_text());
    add_type(kContacts, std::string(5'000'000, 'N'), std::nullopt);
    support::LogCapture logs;
    auto text = catalogue({}, {});

    EXPECT_LT(text.size(), kSchemasSectionBudget + 1000);
    auto closing = text.rfind("_Showing ");
    ASSERT_NE(closing, std::string::npos);
    // The huge name sorts first and is cut like a description.
    EXPECT_NE(text.find("### " + std::string(200, 'N') + "… (`c0000000-0000-4000-8000-000000000001`)"),
              std::string::npos);
    auto shown = count_of(text, "\n### ");
    EXPECT_EQ(text.substr(closing), "_Showing " + std::to_string(shown) +
                                        " of 601 entity types (system-prompt size limit reached); the others "
                                        "exist but are not listed here._\n\n");
    auto event = logs.events();
    auto built = std::ranges::find_if(
        event, [](const auto& e) { return e.message == "entity schemas section built"; });
    ASSERT_NE(built, event.end());
    EXPECT_EQ(built->target, kTokensLogTarget);
    EXPECT_EQ(built->fields.at(0).name, "type_count");
    EXPECT_EQ(built->fields.at(0).value, "601");
    // Ten pairs, the largest block (the cut name) first.
    EXPECT_EQ(built->fields.at(1).name, "top_types");
    EXPECT_EQ(std::count(built->fields.at(1).value.begin(), built->fields.at(1).value.end(), '('), 10);
    EXPECT_EQ(built->fields.at(1).value.rfind("[(\"NNN", 0), 0u) << built->fields.at(1).value.substr(0, 40);
}

TEST_F(Prompt, FocusedDataWritesRowsAsSortedJsonAndReportsMissingOnes) {
    add_workspace();
    auto text = focused_data_section(pool(), user(), {uuid(kAda), uuid(kMissing), uuid(kReport)});
    EXPECT_EQ(
        text,
        "## Focused Data\n\n"
        "The user is looking at a set of 3 rows (e.g. the result of a filter). Use this context to answer "
        "their questions:\n\n"
        "### Contacts (row `d0000000-0000-4000-8000-000000000001`)\n"
        "```json\n{\n  \"B\": 1,\n  \"email\": \"ada@example.com\",\n  \"name\": \"Ada\"\n}\n```\n"
        "Field metadata:\n"
        "```json\n{\n  \"email\": {\n    \"source\": \"agent\"\n  }\n}\n```\n"
        "\n"
        "Row `d0000000-0000-4000-8000-0000000000ff`: not found or not accessible.\n\n"
        "### Tasks (row `d0000000-0000-4000-8000-000000000002`)\n"
        "```json\n{\n  \"title\": \"Quarterly report\"\n}\n```\n"
        "\n");

    EXPECT_EQ(
        focused_data_section(pool(), user(), {uuid(kMissing)}),
        "## Focused Data\n\n"
        "The user is looking at the following specific data. Use this context to answer their questions:\n\n"
        "Row `d0000000-0000-4000-8000-0000000000ff`: not found or not accessible.\n\n");
}

TEST_F(Prompt, FocusedDataStopsBetweenRowsPastItsBudget) {
    add_type(kTasks, "Tasks", std::nullopt);
    std::vector<Uuid> ids;
    for (int index = 1; index <= 5; ++index) {
        auto id = fmt::format("e0000000-0000-4000-8000-00000000000{}", index);
        add_row(id, kTasks, R"({"text":")" + std::string(25'000, 'x') + R"("})");
        ids.push_back(uuid(id));
    }
    auto text = focused_data_section(pool(), user(), ids);
    EXPECT_NE(text.find("row `e0000000-0000-4000-8000-000000000003`"), std::string::npos);
    EXPECT_EQ(text.find("row `e0000000-0000-4000-8000-000000000004`"), std::string::npos);
    const std::string closing =
        "_Showing 3 of 5 rows (system-prompt size limit reached). The remaining rows are in scope — use "
        "query_rows to fetch them._\n";
    EXPECT_TRUE(text.ends_with(closing)) << text.substr(text.size() - 200);

    // Passing the limit with the last row writes it whole and adds no line.
    auto three = focused_data_section(pool(), user(), {ids[0], ids[1], ids[2]});
    EXPECT_GT(three.size(), 75'000u);
    EXPECT_EQ(three.find("_Showing"), std::string::npos);
}

TEST_F(Prompt, FocusedDataCutsOneHugeRow) {
    add_type(kTasks, "Tasks", std::nullopt);
    add_row(kReport, kTasks, R"({"body":")" + std::string(5'000'000, 'x') + R"(","title":"big"})");
    auto text = focused_data_section(pool(), user(), {uuid(kReport), uuid(kReport)});
    // The first copy is cut at the cap, and the budget then keeps the second out.
    EXPECT_LT(text.size(), kFocusedDataBudget + 1000);
    EXPECT_NE(text.find("```json\n{\n  \"body\": \"xxxx"), std::string::npos);
    EXPECT_NE(
        text.find("x\n…\n```\n_Cut at 60000 of 5000034 bytes (system-prompt size limit); read the row with "
                  "your row tools to see the rest._\n\n"),
        std::string::npos);
    EXPECT_TRUE(
        text.ends_with("_Showing 1 of 2 rows (system-prompt size limit reached). The remaining rows are "
                       "in scope — use query_rows to fetch them._\n"));
}

TEST_F(Prompt, WholePromptJoinsItsPartsInOrder) {
    add_workspace();
    PromptScope scope{
        .input_entity_type_ids = {uuid(kTasks)},
        .input_files = {"notes/b.txt", "notes/a.txt"},
        .input_row_ids = std::vector<Uuid>{uuid(kReport)},
    };
    support::LogCapture logs;
    auto prompt =
        build_system_prompt(pool(), user(), "  You are a test agent.\n\n \u00a0", scope, {}, new_years_eve());
    ASSERT_TRUE(prompt) << prompt.error().fmt();
    const std::string base = "  You are a test agent.\n\n" + std::string(kGuidanceWithoutTools);
    const std::string schemas = std::string(kCatalogueHeading) + std::string(kNoFieldToolNote) + "\n\n" +
                                "### Tasks (`c0000000-0000-4000-8000-000000000002`) — 1 rows, 0 fields\n\n";
    const std::string rows =
        "## Focused Data\n\n"
        "The user is looking at the following specific data. Use this context to answer their questions:\n\n"
        "### Tasks (row `d0000000-0000-4000-8000-000000000002`)\n"
        "```json\n{\n  \"title\": \"Quarterly report\"\n}\n```\n\n";
    EXPECT_EQ(*prompt,
              base + "\n\n---\n\n" + schemas + "\n\n---\n\n" + rows + "\n\n---\n\n" +
                  "## Current Date\n\n2027-01-01\n\n---\n\n"
                  "## User-Selected Paths\n\n"
                  "The user picked these paths as starting context for this conversation:\n\n"
                  "```json\n{\n  \"files\": [\n    \"notes/a.txt\",\n    \"notes/b.txt\"\n  ],\n"
                  "  \"folders\": [],\n  \"mode\": \"hint\"\n}\n```\n\n"
                  "These are starting points the user picked. You may read elsewhere in the user's Read "
                  "Allowlist if relevant — the picks are advisory, not a fence.");

    auto events = logs.events();
    auto built =
        std::ranges::find_if(events, [](const auto& e) { return e.message == "system prompt built"; });
    ASSERT_NE(built, events.end());
    EXPECT_EQ(built->target, kTokensLogTarget);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const auto& field : built->fields) fields.emplace_back(field.name, field.value);
    EXPECT_EQ(fields, (std::vector<std::pair<std::string, std::string>>{
                          {"base_chars", std::to_string(base.size())},
                          {"schemas_chars", std::to_string(schemas.size())},
                          {"rows_chars", std::to_string(rows.size())},
                          {"total_chars", std::to_string(prompt->size())},
                          {"estimated_tokens", std::to_string(estimate_tokens(prompt->size()))},
                      }));
}

TEST_F(Prompt, SmallestPromptIsBaseSeparatorAndDate) {
    // No types at all, row ids present but empty, nothing picked.
    PromptScope scope{.input_row_ids = std::vector<Uuid>{}, .scope_to_paths = true};
    support::LogCapture logs;
    auto prompt = build_system_prompt(pool(), user(), " \n", scope, {}, new_years_eve());
    ASSERT_TRUE(prompt);
    EXPECT_EQ(*prompt,
              "\n\n" + std::string(kGuidanceWithoutTools) + "\n\n---\n\n## Current Date\n\n2027-01-01");
    EXPECT_EQ(logs.count(log::Level::Info, "entity schemas section built"), 0);
    EXPECT_EQ(logs.count(log::Level::Info, "system prompt built"), 1);
}

TEST_F(Prompt, FailedTypeReadFailsTheBuild) {
    sql("DROP TABLE custom_entity_types CASCADE");
    support::LogCapture logs;
    auto prompt = build_system_prompt(pool(), user(), "base", {}, {});
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error().kind(), error::ErrorKind::Database);
    EXPECT_EQ(logs.count(log::Level::Info, "system prompt built"), 0);
}

}  // namespace
