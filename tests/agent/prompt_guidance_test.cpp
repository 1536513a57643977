// The prompt texts that need no database: the base identity, the guidance
// that follows the turn's exact tool names, the picked locations, the
// working document, and the byte and token measures of a request.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/prompt_builder.hpp"
#include "agent/prompt_sections.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent::prompt;

std::vector<std::string> headings(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.starts_with("## ")) out.emplace_back(line);
        start = end + 1;
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

TEST(IdentityProse, HasItsFixedShape) {
    auto text = identity_prose();
    auto copy = identity_prose();
    text += "changed";
    EXPECT_EQ(identity_prose(), copy);

    EXPECT_TRUE(
        copy.starts_with("You are a structured decision-making assistant for the Morvex platform.\n\n"));
    EXPECT_TRUE(copy.ends_with(
        "Concretely: fetch → use → THEN explore. Not fetch → explore → try to use the fetch."));
    EXPECT_EQ(copy.find_first_of("{}\r"), std::string::npos);
    EXPECT_EQ(headings(copy), (std::vector<std::string>{
                                  "## How You Work",
                                  "## Important Rules",
                                  "## Do Not Narrate Future Work",
                                  "## Stay Anchored to the Task — Flag and Defer Tangents",
                                  "## Use Payload-Shaped Tool Results in the Same Turn",
                              }));
    // No other line starts a heading of any level.
    std::size_t hashes = 0;
    for (std::size_t at = copy.find("\n#"); at != std::string::npos; at = copy.find("\n#", at + 1)) ++hashes;
    EXPECT_EQ(hashes, 5u);
    for (std::string_view line : {
             "1. **Understand** — Read the user's problem and the context data provided below\n"
             "2. **Analyze** — Use your tools to explore data, identify patterns, evaluate options\n"
             "3. **Propose** — Suggest structured observations, decisions, and plans\n\n",
             "- Every recommendation should be traceable to observations\n- Write operations go through an "
             "approval queue — `write_file`/`edit_file`/`move_file` do NOT touch disk;",
             "- When uncertain, express confidence levels explicitly\n- Be concise and direct\n\n",
             "\n\nWhen you genuinely cannot proceed (missing info, blocked by approval, needs user input), "
             "say so "
             "explicitly in one sentence. Otherwise, act.\n\n",
             "Each turn is independent: if you don't call the tool this turn, the work does not happen.\n\n",
             "Then move on.\n\nThe test for whether a side-investigation is in scope: would the user's "
             "stated goal "
             "be unmet without it? If the answer is no, flag it and keep going — don't spelunk.\n\n",
         })
        EXPECT_TRUE(contains(copy, line)) << line;
}

TEST(StructuredDataGuidance, BlocksFollowTheExactToolNames) {
    struct Case {
        ToolNames tools;
        std::vector<std::string> headings;
    };
    const std::string placeholders = "## Never Pass Placeholders to Tools";
    const std::string attached = "## Citing Attached Context — REQUIRED when sources are present";
    const std::vector<Case> cases = {
        {{}, {placeholders, attached}},
        // Case matters, and half of a pair is not enough.
        {{"Create_Row", "list_skills", "execute_command", "SEARCH_DOCS"}, {placeholders, attached}},
        {{"load_skill", "read_file"}, {placeholders, attached}},
        // Research without a write tool, or the reverse: no capitalise block.
        {{"grep"}, {placeholders, attached}},
        {{"write_file"}, {placeholders, attached}},
        {{"grep", "write_file"}, {"## Capitalise as You Go — Don't Hoard Research", placeholders, attached}},
        {{"list_rows"}, {"## Tool Selection Hints", placeholders, attached}},
        {{"web_search_gemini", "save_browsing_playbook", "browser_login"},
         {placeholders, attached, "## Citing Web Sources — REQUIRED when `web_search` results are used",
          "## Web Browsing — Learn From Experience (Playbooks)", "## Logging In To Sites"}},
        {{"fetch_url", "create_row"},
         {"## Record Findings as Structured Data", "## Capitalise as You Go — Don't Hoard Research",
          placeholders, attached, "## Citing Web Sources — REQUIRED when `fetch_url` results are used"}},
        {{"create_row", "update_row", "fulltext_search", "query_rows", "list_rows", "get_entity_type",
          "list_skills", "load_skill", "search_docs", "read_tool_result", "delegate_task",
          "add_checklist_item", "web_search", "fetch_url", "save_browsing_playbook", "browser_login",
          "execute_command", "read_file"},
         {"## Record Findings as Structured Data", "## Tool Selection Hints", "## Schema Discovery",
          "## User Skills", "## Documentation Lookup", "## Tool Result Handles — Reading Stashed Bodies",
          "## Capitalise as You Go — Don't Hoard Research", "## Delegate Bulk Work — `delegate_task`",
          placeholders, attached, "## Session Checklist — your forward-looking plan",
          "## Citing Web Sources — REQUIRED when `web_search` / `fetch_url` results are used",
          "## Web Browsing — Learn From Experience (Playbooks)", "## Logging In To Sites",
          "## Coding Workflow"}},
    };
    for (const auto& c : cases) {
        auto text = structured_data_section(c.tools);
        EXPECT_EQ(headings(text), c.headings) << text;
        EXPECT_TRUE(text.ends_with("\n\n"));
        // Every block starts on its own line after a blank one.
        EXPECT_FALSE(contains(text, "\n\n\n"));
    }
}

TEST(StructuredDataGuidance, SentencesNameOnlyThePresentTools) {
    struct Case {
        ToolNames tools;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"update_row", "get_entity_type"},
         "## Record Findings as Structured Data\n\nUse `update_row` to record your findings as structured "
         "data so "
         "the user can review, query, and act on them.\n\n"},
        {{"create_row", "update_row"}, "Use `create_row` / `update_row` to record"},
        {{"update_row", "get_entity_type"},
         "full field definitions are not inlined to save context. Before you call `update_row` on a type, "
         "you MUST "
         "call `get_entity_type` with that type's UUID to see its fields, required flags, validation rules, "
         "and "
         "options. Never guess field names.\n\n"},
        {{"create_row", "update_row", "get_entity_type"},
         "Before you call `create_row` or `update_row` on a type, you MUST call"},
        {{"get_entity_type"},
         "## Schema Discovery\n\nThe \"Available Data Schemas\" section below lists entity types by name, "
         "UUID, row "
         "count, and field count **only** — full field definitions are not inlined to save context. Before "
         "you "
         "reason about a type's fields, call `get_entity_type`"},
        {{"list_rows"},
         "## Tool Selection Hints\n\nFetch only the fields you need: pass `columns` to "
         "`list_rows`/`query_rows` to "
         "project specific fields instead of pulling every column of every row. Default to a narrow column "
         "set and "
         "only request all fields when the task genuinely needs them.\n\n## Never"},
        {{"fulltext_search"},
         "## Tool Selection Hints\n\nWhen the user asks 'do I have anything about X?', use `fulltext_search` "
         "— it "
         "searches across all fields simultaneously.\n\n## Never"},
        {{"query_rows", "list_rows"},
         "LOOK IT UP FIRST with `list_rows`, `query_rows` — then retry the original tool with the real UUID "
         "from "
         "the result. Tools reject"},
        {{"search_docs"},
         "call `search_docs` first. The docs are authoritative; your training data is not. Never answer from "
         "priors on app-knowledge questions without checking.\n\n"},
        {{"search_docs", "load_doc"},
         "call `search_docs` first, then `load_doc` if the snippet is not enough. The docs"},
        {{"rag_search"},
         "- If you call `rag_search` or other tools, those results are NOT part of the citation system — do "
         "not "
         "assign or invent `[N]` markers for them.\n"},
        {{"read_tool_result", "edit_file", "web_search"},
         "many research-shaped tool calls in a row (`web_search`, `read_tool_result`, …) without writing "
         "anything "
         "via `edit_file`, STOP."},
        {{"read_tool_result"},
         "Instead you see a compact JSON Handle of this shape:\n\n    {\n      \"status\":     \"success\",\n"
         "      \"ref_id\":     \"<uuid>\",\n      \"summary\":    \"<short metadata note — NOT the "
         "body>\",\n"
         "      \"size_bytes\": <N>,\n      \"kind\":       \"<tool_name>\"\n    }\n\n"},
        {{"web_search", "save_browsing_playbook"},
         "- Only cite URLs that actually appeared in a tool result this turn. Never invent URLs. If you "
         "didn't use a "
         "result, don't list it.\n\n## Web Browsing — Learn From Experience (Playbooks)\n\nAfter a browsing "
         "task"},
        {{"browser_login"}, "If no identity matches, tell the user to add one in Settings → Logins.\n\n"},
        {{"execute_command", "read_file"},
         "7. **Final check**: Run the full test suite with `execute_command`.\n\nKey rule: **verify after "
         "every "
         "edit block, not at the end.** A single compilation error is easy to fix. Ten errors from ten "
         "unverified "
         "edits cascade and become hard to untangle.\n\n"},
    };
    for (const auto& c : cases) {
        auto text = structured_data_section(c.tools);
        EXPECT_TRUE(contains(text, c.expected)) << c.expected << "\n--- in ---\n" << text;
    }
    // Without the lookup tools, the wording that points at none.
    EXPECT_TRUE(contains(structured_data_section({"list_entity_types"}),
                         "LOOK IT UP FIRST with `list_entity_types` —"));
    EXPECT_FALSE(contains(structured_data_section({"list_rows"}), "'do I have anything about X?'"));
}

TEST(SelectedLocations, RendersSortedPicksAndTheMode) {
    EXPECT_EQ(selected_locations_section(PromptScope{.scope_to_paths = true}), std::nullopt);

    auto hint = selected_locations_section(PromptScope{.input_folders = {"/home/ada/project"}});
    ASSERT_TRUE(hint);
    EXPECT_EQ(
        *hint,
        "## User-Selected Paths\n\nThe user picked these paths as starting context for this conversation:\n\n"
        "```json\n{\n  \"files\": [],\n  \"folders\": [\n    \"/home/ada/project\"\n  ],\n  \"mode\": "
        "\"hint\"\n}\n```\n\n"
        "These are starting points the user picked. You may read elsewhere in the user's Read Allowlist if "
        "relevant — the picks are advisory, not a fence.");

    PromptScope scoped{.input_files = {"b.txt", "a.txt", "B.txt", "C:\\work\\\"q\".txt", "a.txt"},
                       .scope_to_paths = true};
    auto text = selected_locations_section(scoped);
    ASSERT_TRUE(text);
    EXPECT_TRUE(contains(*text,
                         "  \"files\": [\n    \"B.txt\",\n    \"C:\\\\work\\\\\\\"q\\\".txt\",\n"
                         "    \"a.txt\",\n    \"a.txt\",\n    \"b.txt\"\n  ],\n  \"folders\": [],\n"
                         "  \"mode\": \"scoped\"\n}\n```\n\n"
                         "Your filesystem tools (read_file, list_directory, grep, write_file, edit_file) are "
                         "restricted to these paths only — exact match for files, recursive for folders. "
                         "Calls outside this set will be rejected."))
        << *text;
    EXPECT_TRUE(text->ends_with("rejected."));
    EXPECT_EQ(scoped.input_files.front(), "b.txt");  // the scope itself is not sorted
}

TEST(WorkingDocument, RendersSectionsInTemplateOrder) {
    WorkingDocTemplate doc{.name = "Coding",
                           .description = "Track the work.",
                           .sections = {{"🎯", "Goal", "goal", "What we are building", "A login page"},
                                        {"", "Notes", "notes", "Anything else", "—"}}};
    EXPECT_EQ(
        working_documents_section(doc),
        "## Working Document\n\nTrack the work.\n\n"
        "Maintain a working document using `update_working_doc` with these sections:\n\n"
        "🎯 **Goal** — What we are building\n   _Example: A login page_\n\n"
        " **Notes** — Anything else\n   _Example: —_\n\n"
        "The document is shown to you at the start of each turn. Update it as your understanding evolves. "
        "Before editing, clarify task + architecture. During editing, log decisions and errors. After "
        "editing, mark checkpoints.\n\n");

    auto empty = working_documents_section({});
    EXPECT_TRUE(empty.starts_with("## Working Document\n\n\n\nMaintain a working document"));

    // The template comes from a project file: a huge one is cut.
    WorkingDocTemplate huge{.description = std::string(1'000'000, 'd')};
    auto cut = working_documents_section(huge);
    EXPECT_LT(cut.size(), kWorkingDocSectionCap + 100);
    EXPECT_TRUE(cut.ends_with("\n\n_(working document template cut at 16384 bytes)_\n\n"));
}

TEST(PromptMeasures, TokensTrimAndCounts) {
    struct Estimate {
        std::uint64_t chars;
        std::uint64_t tokens;
    };
    for (auto [chars, tokens] :
         std::initializer_list<Estimate>{{0, 0}, {1, 0}, {2, 1}, {5, 1}, {6, 2}, {7, 2}, {1000, 286}})
        EXPECT_EQ(estimate_tokens(chars), tokens) << chars;

    struct Trim {
        std::string_view text;
        std::string_view trimmed;
    };
    for (auto [text, trimmed] : std::initializer_list<Trim>{{"base\n\n  ", "base"},
                                                            {"  base", "  base"},
                                                            {" \t\n\u00a0\u3000", ""},
                                                            {"", ""},
                                                            {"end\u2014", "end\u2014"},
                                                            {"x\u2009\u200a\u0085", "x"},
                                                            {"bad\xa0", "bad\xa0"}})
        EXPECT_EQ(trim_end_whitespace(text), trimmed) << text;

    std::vector<std::string_view> names = {"b", "a"};
    EXPECT_EQ(backtick_names(names), (std::vector<std::string>{"`b`", "`a`"}));

    using namespace std::chrono;
    EXPECT_EQ(current_date_section(sys_days{year{2026} / March / 5} + hours{23} + minutes{59}),
              "## Current Date\n\n2026-03-05");
}

TEST(PromptMeasures, MessageCharCountMeasuresWhatIsSent) {
    std::vector<llm_core::Message> messages = {
        llm_core::Message{.role = llm_core::Role::User, .content = {llm_core::TextBlock{"héllo"}}},
        llm_core::Message{.role = llm_core::Role::Assistant, .content = {}},
    };
    std::vector<llm_core::ToolDefinition> tools = {{"read_file", "Read a file.", nlohmann::json::object()}};
    auto count = message_char_count(std::string("sys — x"), tools, messages);
    EXPECT_EQ(count.system_chars, 9u);
    EXPECT_EQ(count.tool_count, 1u);
    EXPECT_EQ(count.tool_chars, llm_core::to_json_text(tools[0]).size());
    EXPECT_EQ(count.message_count, 2u);
    EXPECT_EQ(count.message_chars,
              llm_core::to_json_text(messages[0]).size() + llm_core::to_json_text(messages[1]).size());
    EXPECT_EQ(message_char_count(std::nullopt, {}, {}), MessageCharCount{});
}

}  // namespace
