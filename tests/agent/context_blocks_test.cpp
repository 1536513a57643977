// The context blocks placed at the head of every model call: their exact
// texts from small fixtures, where they go, when they are left out, and how
// the project files are read (inside the root only, capped in size).

#include "agent/context_blocks.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/checklist_block.hpp"
#include "agent/context_pair.hpp"
#include "agent/error_log.hpp"
#include "agent/pending_changes_block.hpp"
#include "agent/project_context_blocks.hpp"
#include "agent/prompt_sections.hpp"
#include "agent/working_document.hpp"
#include "core/record_codec.hpp"
#include "support/log_capture.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::agent;
using llm_core::Message;
using nlohmann::json;
namespace stdfs = std::filesystem;

const Uuid kSession = *Uuid::parse("11111111-2222-4333-8444-555555555555");

const llm_core::ToolUseBlock& call_of(const agentic_loop::ContextPair& pair) {
    return *pair.call.content.at(0).get_if<llm_core::ToolUseBlock>();
}
const llm_core::ToolResultBlock& result_of(const agentic_loop::ContextPair& pair) {
    return *pair.result.content.at(0).get_if<llm_core::ToolResultBlock>();
}

models::ChecklistItem item(const char* id, std::string text, std::string status) {
    models::ChecklistItem out;
    out.item_id = *Uuid::parse(id);
    out.text = std::move(text);
    out.status = std::move(status);
    return out;
}

TEST(ChecklistBlock, ListsOpenItemsWithMarkersAndTheClosedCountsOnlyWhenAny) {
    std::vector<models::ChecklistItem> items{
        item("aaaaaaaa-0000-4000-8000-000000000001", "Read the code", "in_progress"),
        item("aaaaaaaa-0000-4000-8000-000000000002", "Fix it", "pending")};
    const std::string head =
        "Session Checklist \u2014 your current plan. You wrote these via `add_checklist_item`; the user can "
        "edit / "
        "reorder / delete them in the Panel. State as of turn start:\n\n";
    EXPECT_EQ(head.size(), 164u);
    const std::string lines =
        "\u25B6 [aaaaaaaa-0000-4000-8000-000000000001] Read the code (in_progress)\n"
        "- [aaaaaaaa-0000-4000-8000-000000000002] Fix it (pending)\n";

    auto pair = checklist_block::build_checklist_block(kSession, items, 2, 1);
    EXPECT_EQ(result_of(pair).content, head + lines + "\n(Completed: 2 \u00B7 Skipped: 1)\n");
    EXPECT_EQ(call_of(pair).id, "checklist_state_11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(call_of(pair).name, "checklist_state");
    EXPECT_EQ(call_of(pair).input, (json{{"active_count", 2}, {"completed_count", 2}, {"skipped_count", 1}}));
    EXPECT_EQ(result_of(pair).tool_use_id, call_of(pair).id);
    EXPECT_EQ(result_of(pair).is_error, std::nullopt);
    EXPECT_EQ(pair.call.role, llm_core::Role::Assistant);
    EXPECT_EQ(pair.result.role, llm_core::Role::User);

    EXPECT_EQ(result_of(checklist_block::build_checklist_block(kSession, items, 0, 0)).content, head + lines);
}

Message with_blocks(llm_core::Role role, std::vector<llm_core::ContentBlock> blocks) {
    return Message{role, std::move(blocks)};
}

TEST(ChecklistBlock, HidesOnlyMessagesMadeOfChecklistTrafficAndKeepsUserChoices) {
    using llm_core::Role;
    using llm_core::ToolResultBlock;
    using llm_core::ToolUseBlock;
    std::vector<Message> messages{
        with_blocks(Role::Assistant, {ToolUseBlock{"c1", "add_checklist_item", json::object()},
                                      ToolUseBlock{"c2", "complete_checklist_item", json::object()}}),
        with_blocks(Role::User, {ToolResultBlock{"c1", "ok", {}, {}}, ToolResultBlock{"c2", "ok", {}, {}}}),
        with_blocks(Role::Assistant,
                    {llm_core::TextBlock{"Planning"}, ToolUseBlock{"c3", "add_checklist_item", {}}}),
        with_blocks(Role::Assistant,
                    {ToolUseBlock{"c4", "add_checklist_item", {}}, ToolUseBlock{"r1", "read_file", {}}}),
        with_blocks(Role::User, {ToolResultBlock{"c3", "ok", {}, {}}, ToolResultBlock{"r1", "text", {}, {}}}),
        with_blocks(Role::Assistant, {ToolUseBlock{"c5", "skip_checklist_item", {}}}),
        with_blocks(Role::Assistant, {ToolUseBlock{"c6", "mark_in_progress", {}}}),
        with_blocks(Role::Assistant, {}),
    };
    std::vector<Uuid> ids;
    for (std::size_t index = 0; index < messages.size(); ++index) ids.push_back(Uuid::new_v4());
    std::vector<std::optional<Uuid>> message_ids(ids.begin(), ids.end());
    message_ids[5] = std::nullopt;  // not stored: cannot be overridden

    std::map<Uuid, bool> session{{ids[6], true}};
    auto overrides = checklist_block::checklist_only_overrides(messages, message_ids, session);

    std::unordered_map<Uuid, bool> expected{{ids[0], false}, {ids[1], false}, {ids[6], true}};
    EXPECT_EQ(overrides, expected);
}

TEST(ContextPair, GoesToTheHeadBehindASummaryWithMatchingTags) {
    context_assembly::AssembledContext context;
    context.messages_for_llm = {Message::user_text("summary"), Message::user_text("hello")};
    context.message_iterations = {std::nullopt, 4u};
    context.summary_tokens = 12;

    auto first = agentic_loop::make_context_pair("a", "first", json::object(), "one", false);
    auto second = agentic_loop::make_context_pair("b", "second", json::object(), "two", false);
    agentic_loop::insert_context_pair(context, first);
    agentic_loop::insert_context_pair(context, second);

    ASSERT_EQ(context.messages_for_llm.size(), 6u);
    EXPECT_EQ(context.messages_for_llm[0], Message::user_text("summary"));
    EXPECT_EQ(context.messages_for_llm[1], second.call);
    EXPECT_EQ(context.messages_for_llm[3], first.call);
    EXPECT_EQ(context.messages_for_llm[5], Message::user_text("hello"));
    EXPECT_EQ(context.message_iterations,
              (std::vector<context_assembly::MessageIteration>{std::nullopt, std::nullopt, std::nullopt,
                                                               std::nullopt, std::nullopt, 4u}));

    context.summary_tokens = 0;
    agentic_loop::insert_context_pair(context, first);
    EXPECT_EQ(context.messages_for_llm[0], first.call);
}

TEST(PendingChangesBlock, OneLinePerChangeWithTargetSizeAndOrigin) {
    using pending_changes_block::PendingFileChange;
    std::vector<PendingFileChange> changes{
        {"src/a.rs", "write", std::nullopt, std::string(42, 'x'), "agent"},
        {"src/b.rs", "write", std::nullopt, std::nullopt, "agent"},
        {"src/c.rs", "edit", std::nullopt, std::string("long"), "agent"},
        {"old.txt", "move", std::string("new.txt"), std::nullopt, "workflow"},
        {"lost.txt", "move", std::nullopt, std::nullopt, "agent"},
        {"gen.txt", "edit", std::nullopt, std::nullopt, "command"},
    };
    auto pair = pending_changes_block::build_pending_changes_block(kSession, changes);
    const std::string head =
        "Pending filesystem changes \u2014 your unapplied edits, as of turn start. These are NOT yet "
        "committed to "
        "disk: agent proposals (write/edit/move) apply only after the user approves in /review, so any "
        "command "
        "you run (build/test/grep) still sees the OLD on-disk content. Re-read a file with `read_file` to "
        "see its "
        "proposed snapshot. Lines:\n\n";
    EXPECT_EQ(head.size(), 336u);
    EXPECT_EQ(result_of(pair).content,
              head +
                  "- src/a.rs (write) ~42 bytes\n"
                  "- src/b.rs (write)\n"
                  "- src/c.rs (edit)\n"
                  "- old.txt \u2192 new.txt (move)\n"
                  "- lost.txt (move)\n"
                  "- gen.txt (edit) [command output: already on disk, pending keep/revert]\n");
    EXPECT_EQ(call_of(pair).id, "pending_changes_state_11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(call_of(pair).input, (json{{"pending_count", 6}}));
}

TEST(PendingChangesBlock, ReadsThroughTheProvidedSourceAndSkipsOnFailure) {
    support::LogCapture log;
    context_assembly::AssembledContext context;
    const Uuid user = Uuid::new_v4();

    pending_changes_block::provide_source({});
    pending_changes_block::inject_pending_changes_block(user, kSession, context);
    EXPECT_TRUE(context.messages_for_llm.empty()) << "no source, no block";

    pending_changes_block::provide_source(
        [&](const Uuid& asked_user,
            const Uuid& asked_session) -> Result<std::vector<pending_changes_block::PendingFileChange>> {
            EXPECT_EQ(asked_user, user);
            EXPECT_EQ(asked_session, kSession);
            return std::unexpected(AppError::internal("table gone"));
        });
    pending_changes_block::inject_pending_changes_block(user, kSession, context);
    EXPECT_TRUE(context.messages_for_llm.empty());
    EXPECT_TRUE(log.contains(log::Level::Warn, "orvel_backend::agent::agentic_loop",
                             "pending_changes_block injection failed"))
        << log.dump();

    pending_changes_block::provide_source(
        [](const Uuid&, const Uuid&) -> Result<std::vector<pending_changes_block::PendingFileChange>> {
            return std::vector<pending_changes_block::PendingFileChange>{{"a", "edit", {}, {}, "agent"}};
        });
    pending_changes_block::inject_pending_changes_block(user, kSession, context);
    EXPECT_EQ(context.messages_for_llm.size(), 2u);
    pending_changes_block::provide_source({});
}

TEST(ErrorLogBlock, NumbersTheDrainedFailuresAndCutsLongDetails) {
    error_log::ErrorLog log;
    log.append(error_log::tool_failure("read_file", "No such file", 2));
    log.append(error_log::tool_failure("run", std::string(2000, 'a'), 2));
    log.append(error_log::tool_failure("run", std::string(1999, 'b') + "\u00e9", 2));  // 2001 bytes
    log.append({"custom", "Something else", std::nullopt, std::nullopt});

    context_assembly::AssembledContext context;
    ASSERT_TRUE(error_log::render_error_log_block(context, log));
    ASSERT_EQ(context.messages_for_llm.size(), 2u);
    auto result = *context.messages_for_llm[1].content[0].get_if<llm_core::ToolResultBlock>();
    EXPECT_EQ(result.is_error, true);
    EXPECT_EQ(
        result.content,
        "\u26A0\uFE0F 4 error(s) from previous iteration:\n\n"
        "**1. tool_error: read_file** [iteration 2]\n   Tool execution failed\n   ```\nNo such file\n```\n\n"
        "**2. tool_error: run** [iteration 2]\n   Tool execution failed\n   ```\n" +
            std::string(2000, 'a') +
            "\n```\n\n"
            "**3. tool_error: run** [iteration 2]\n   Tool execution failed\n   ```\n" +
            std::string(1999, 'b') +
            "... [truncated]\n```\n\n"
            "**4. custom**\n   Something else\n\n");
    auto call = *context.messages_for_llm[0].content[0].get_if<llm_core::ToolUseBlock>();
    EXPECT_TRUE(call.id.starts_with("err_log_")) << call.id;
    EXPECT_EQ(call.id.size(), 8u + 36u);

    EXPECT_FALSE(error_log::render_error_log_block(context, log)) << "drained: shown once";
    EXPECT_EQ(context.messages_for_llm.size(), 2u);
}

TEST(WorkingDocumentRecord, RendersOnlyWhatItHolds) {
    working_document::WorkingDocument document{
        "Port the parser",
        "",
        {"1. read", "2. write"},
        {{"builds", true}, {"tests pass", false}},
        {{"error", "link failed"}, {"decision", "use RE2"}, {"warning", "slow"}}};
    EXPECT_EQ(working_document::render_markdown(document),
              "\U0001F3AF **Task**\nPort the parser\n\n"
              "\U0001F3D7\uFE0F **Architecture**\n\n\n"
              "\U0001F4CB **Plan**\n  1. read\n  2. write\n\n"
              "\u2705 **Checkpoints**\n  [x] builds\n  [ ] tests pass\n\n"
              "\U0001F4DD **Log**\n  \u2718 link failed\n  \u2192 use RE2\n  \u2022 slow\n\n");
    EXPECT_EQ(working_document::render_markdown({}), "");
    EXPECT_FALSE(project_context_blocks::working_document_block({}));
    auto pair = project_context_blocks::working_document_block(document);
    ASSERT_TRUE(pair);
    EXPECT_TRUE(call_of(*pair).id.starts_with("working_doc_"));
    EXPECT_EQ(result_of(*pair).is_error, false);
}

TEST(WorkingDocumentRecord, ReadsStoredValuesAndRefusesWhatDoesNotFit) {
    auto read = working_document::read_working_document(
        json::parse(R"({"task": null, "plan": [], "checkpoints": [], "log": [], "version": 2})"));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, working_document::WorkingDocument{});
    EXPECT_EQ(record::write(*read),
              R"({"task":null,"architecture":null,"plan":[],"checkpoints":[],"log":[]})");

    struct Case {
        const char* stored;
        const char* message_part;
    };
    for (auto [stored, message_part] : std::initializer_list<Case>{
             {R"({})", "missing field `plan`"},
             {R"({"plan": [], "checkpoints": []})", "missing field `log`"},
             {R"("text")", "invalid type"},
         }) {
        auto failed = working_document::read_working_document(json::parse(stored));
        ASSERT_FALSE(failed) << stored;
        EXPECT_TRUE(failed.error().message().starts_with("Failed to parse working doc: "))
            << failed.error().message();
        EXPECT_NE(failed.error().message().find(message_part), std::string::npos) << failed.error().message();
    }
}

class ProjectFiles : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = stdfs::temp_directory_path() / ("morvex-project-" + Uuid::new_v4().to_string());
        root_ = base_ / "project";
        stdfs::create_directories(root_ / ".morvex");
        stdfs::create_directories(base_ / "outside");
    }
    void TearDown() override { stdfs::remove_all(base_); }

    static void write(const stdfs::path& path, std::string_view text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    stdfs::path base_, root_;
};

TEST_F(ProjectFiles, AgentInstructionsAreShownWholeUnlessBlank) {
    EXPECT_FALSE(project_context_blocks::agent_instructions_block(root_)) << "missing file";
    write(root_ / ".morvex/AGENT.md", " \n\t\n");
    EXPECT_FALSE(project_context_blocks::agent_instructions_block(root_)) << "blank file";

    write(root_ / ".morvex/AGENT.md", "\n  Use tabs.\n\n");
    auto pair = project_context_blocks::agent_instructions_block(root_);
    ASSERT_TRUE(pair);
    EXPECT_EQ(result_of(*pair).content, "\n  Use tabs.\n\n");
    EXPECT_EQ(call_of(*pair).name, "load_agent_instructions");
    EXPECT_TRUE(call_of(*pair).id.starts_with("agent_md_"));
    EXPECT_EQ(call_of(*pair).input, json::object());
    EXPECT_NE(call_of(*pair).id, call_of(*project_context_blocks::agent_instructions_block(root_)).id)
        << "a fresh id every iteration";

    write(root_ / ".morvex/AGENT.md", "bad \xff byte");
    EXPECT_FALSE(project_context_blocks::agent_instructions_block(root_)) << "not UTF-8";
}

TEST_F(ProjectFiles, OversizedAgentInstructionsAreCutAtTheCapOnACharacterBoundary) {
    const auto cap = project_context_blocks::kProjectFileCap;
    write(root_ / ".morvex/AGENT.md", std::string(cap - 1, 'a') + "\u00e9" + std::string(500, 'z'));
    auto pair = project_context_blocks::agent_instructions_block(root_);
    ASSERT_TRUE(pair);
    const auto& text = result_of(*pair).content;
    EXPECT_EQ(text, std::string(cap - 1, 'a') +
                        "\n\n[AGENT.md is longer than 65536 bytes; the rest was left out.]\n");

    write(root_ / ".morvex/AGENT.md", std::string(cap, 'a'));
    EXPECT_EQ(result_of(*project_context_blocks::agent_instructions_block(root_)).content,
              std::string(cap, 'a'))
        << "exactly the cap is whole";
}

TEST_F(ProjectFiles, LinksAreFollowedOnlyWhileTheyStayInsideTheRoot) {
    write(base_ / "outside/secret.md", "outside text");
    write(root_ / "notes.md", "inside text");

    stdfs::create_symlink(base_ / "outside/secret.md", root_ / ".morvex/AGENT.md");
    EXPECT_FALSE(project_context_blocks::agent_instructions_block(root_));
    EXPECT_FALSE(project_context_blocks::read_project_file(root_, "AGENT.md"));

    stdfs::remove(root_ / ".morvex/AGENT.md");
    stdfs::create_symlink(root_ / "notes.md", root_ / ".morvex/AGENT.md");
    auto inside = project_context_blocks::read_project_file(root_, "AGENT.md");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->text, "inside text");

    // The whole .morvex folder leading out of the root.
    stdfs::remove_all(root_ / ".morvex");
    stdfs::create_directories(base_ / "outside/.morvex");
    write(base_ / "outside/.morvex/AGENT.md", "outside text");
    stdfs::create_directory_symlink(base_ / "outside/.morvex", root_ / ".morvex");
    EXPECT_FALSE(project_context_blocks::read_project_file(root_, "AGENT.md"));
    EXPECT_FALSE(project_context_blocks::read_project_file(root_, "../outside/secret.md"));
}

TEST_F(ProjectFiles, MissingTemplateIsSeededAndShownInvalidOneIsLeftAlone) {
    auto file = root_ / ".morvex/working_doc.json";
    auto pair = project_context_blocks::working_doc_template_block(root_);
    ASSERT_TRUE(pair);
    const auto built_in = project_context_blocks::default_coding_workflow();
    EXPECT_EQ(result_of(*pair).content, prompt::working_documents_section(built_in));
    EXPECT_EQ(call_of(*pair).name, "working_doc_template");
    EXPECT_TRUE(call_of(*pair).id.starts_with("wd_template_"));
    std::ifstream seeded(file);
    std::string text((std::istreambuf_iterator<char>(seeded)), {});
    EXPECT_EQ(text, project_context_blocks::template_file_text(built_in));
    EXPECT_TRUE(text.starts_with("{\n  \"name\": \"Default coding workflow\",\n  \"description\": ")) << text;
    auto reread = project_context_blocks::parse_template(text);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->sections.size(), 5u);
    EXPECT_EQ(reread->sections[2].placeholder, "1. Port route handlers (dep for 2)");

    write(file, R"({"name": "x", "description": "y", "sections": []} trailing)");
    EXPECT_FALSE(project_context_blocks::working_doc_template_block(root_));
    std::ifstream kept(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}),
              R"({"name": "x", "description": "y", "sections": []} trailing)");

    EXPECT_FALSE(project_context_blocks::working_doc_template_block(base_ / "missing"))
        << "no root, no block";
}

TEST_F(ProjectFiles, TemplateIsNeverSeededThroughALinkOutOfTheRoot) {
    stdfs::remove_all(root_ / ".morvex");
    stdfs::create_directory_symlink(base_ / "outside", root_ / ".morvex");
    auto pair = project_context_blocks::working_doc_template_block(root_);
    EXPECT_FALSE(stdfs::exists(base_ / "outside/working_doc.json"));
    ASSERT_TRUE(pair) << "the built-in template still guides the model";
    EXPECT_EQ(result_of(*pair).content,
              prompt::working_documents_section(project_context_blocks::default_coding_workflow()));
}

class ProjectConfigBlock : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        root_ = stdfs::temp_directory_path() / ("morvex-config-" + Uuid::new_v4().to_string());
        stdfs::create_directories(root_ / ".morvex");
    }
    void TearDown() override { stdfs::remove_all(root_); }
    stdfs::path root_;
};

TEST_F(ProjectConfigBlock, ShowsTheConfigurationWithoutUntrustedCommands) {
    UserId user(new_user());
    EXPECT_FALSE(project_context_blocks::project_config_block(pool(), user, root_));

    std::ofstream(root_ / ".morvex/project.json")
        << R"({"name": "demo", "language": "rust", "frameworks": [], "build_commands": ["cargo build"],)"
           R"( "test_commands": [], "verify_commands": [], "conventions": {}})";
    auto pair = project_context_blocks::project_config_block(pool(), user, root_);
    ASSERT_TRUE(pair);
    EXPECT_EQ(call_of(*pair).name, "load_project_config");
    EXPECT_TRUE(call_of(*pair).id.starts_with("morvex_config_"));
    EXPECT_EQ(result_of(*pair).content,
              "\U0001F4CB Project Configuration\n   Name: demo\n   Language: rust\n");

    std::ofstream(root_ / ".morvex/project.json") << R"({"name": "x"})";
    EXPECT_FALSE(project_context_blocks::project_config_block(pool(), user, root_)) << "unparsable";

    std::vector<std::string> roots{root_.string()};
    context_assembly::AssembledContext context;
    std::ofstream(root_ / ".morvex/AGENT.md") << "Be brief.";
    project_context_blocks::inject_project_file_blocks(pool(), user, roots, context);
    ASSERT_EQ(context.messages_for_llm.size(), 2u) << "only AGENT.md: the configuration does not parse";
    project_context_blocks::inject_project_file_blocks(pool(), user, {}, context);
    EXPECT_EQ(context.messages_for_llm.size(), 2u) << "no root, no file block";
}

class ChecklistBlockOnDatabase : public support::MigratedDatabase {
protected:
    Uuid new_session() {
        return *Uuid::parse(
            value("INSERT INTO agent_sessions (user_id, model, system_prompt) VALUES ($1, 'm', '') "
                  "RETURNING session_id",
                  new_user()));
    }
};

TEST_F(ChecklistBlockOnDatabase, InsertsOpenItemsAndNothingWhenAllAreClosed) {
    namespace checklist = services::checklist_service;
    auto session = new_session();
    auto first = checklist::add_item(pool(), session, "first", std::nullopt, std::nullopt);
    auto second = checklist::add_item(pool(), session, "second", first->item_id, std::nullopt);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(checklist::complete_item(pool(), session, first->item_id));

    context_assembly::AssembledContext context;
    checklist_block::inject_checklist_block(pool(), session, context);
    ASSERT_EQ(context.messages_for_llm.size(), 2u);
    auto text = context.messages_for_llm[1].content[0].get_if<llm_core::ToolResultBlock>()->content;
    EXPECT_TRUE(text.ends_with("- [" + second->item_id.to_string() +
                               "] second (pending)\n\n(Completed: 1 \u00B7 Skipped: 0)\n"))
        << text;

    ASSERT_TRUE(checklist::skip_item(pool(), session, second->item_id));
    context_assembly::AssembledContext closed;
    checklist_block::inject_checklist_block(pool(), session, closed);
    EXPECT_TRUE(closed.messages_for_llm.empty());
}

TEST_F(ChecklistBlockOnDatabase, AllBlocksStandInReverseBuildingOrderAheadOfTheConversation) {
    namespace checklist = services::checklist_service;
    auto session = new_session();
    ASSERT_TRUE(checklist::add_item(pool(), session, "only", std::nullopt, std::nullopt));
    auto root = stdfs::temp_directory_path() / ("morvex-blocks-" + Uuid::new_v4().to_string());
    stdfs::create_directories(root / ".morvex/experiences/practices");
    std::ofstream(root / ".morvex/experiences/practices/p.md") << "---\nkind: practice\ntitle: P\n---\n";
    std::ofstream(root / ".morvex/AGENT.md") << "Be brief.";
    project_context_blocks::provide_working_document_source(
        [&](const Uuid& asked) -> Result<std::optional<json>> {
            EXPECT_EQ(asked, session);
            return json{{"task", "Ship"},
                        {"plan", json::array()},
                        {"checkpoints", json::array()},
                        {"log", json::array()}};
        });
    pending_changes_block::provide_source(
        [](const Uuid&, const Uuid&) -> Result<std::vector<pending_changes_block::PendingFileChange>> {
            return std::vector<pending_changes_block::PendingFileChange>{{"a", "edit", {}, {}, "agent"}};
        });
    error_log::ErrorLog errors;
    errors.append(error_log::tool_failure("read_file", "gone", 1));

    context_assembly::AssembledContext context;
    context.messages_for_llm = {Message::user_text("hello")};
    context.message_iterations = {std::nullopt};
    std::vector<std::string> roots{root.string()};
    context_blocks::inject_context_blocks(context, {.pool = pool(),
                                                    .user = UserId(new_user()),
                                                    .session_id = session,
                                                    .allowed_roots = roots,
                                                    .error_log = &errors});
    project_context_blocks::provide_working_document_source({});
    pending_changes_block::provide_source({});
    stdfs::remove_all(root);

    std::vector<std::string> names;
    for (std::size_t index = 0; index + 1 < context.messages_for_llm.size(); index += 2)
        names.push_back(context.messages_for_llm[index].content[0].get_if<llm_core::ToolUseBlock>()->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "session_working_document", "working_doc_template", "error_log", "load_agent_instructions",
                  "project_structure", "load_experience_index", "pending_changes_state", "checklist_state"}));
    EXPECT_EQ(context.messages_for_llm.back(), Message::user_text("hello"));
    EXPECT_EQ(context.message_iterations.size(), context.messages_for_llm.size());
}

}  // namespace
