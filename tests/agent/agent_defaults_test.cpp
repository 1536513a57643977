// GET and PUT /api/settings/agent-defaults over HTTP: the three states of
// each default, folders stored canonical, refusals that write nothing, the
// loop-limit profiles, and the stored grants bounding what file routes see.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/app_harness.hpp"
#include "support/process.hpp"

namespace app_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kRoute = "/api/settings/agent-defaults";
constexpr std::string_view kNothingToUpdate =
    "supply at least one of default_enabled_tools, default_preset_id, default_persona_id, default_fs_roots, "
    "or "
    "loop_limits (use null to clear)";
constexpr std::string_view kPreset = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kPersona = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The four profiles as a user without stored limits sees them.
json default_profiles() {
    auto profile = [](const char* kind, const char* klass, int iterations, int same, int stuck, int errors) {
        return json{{"model_kind", kind},
                    {"conversation_class", klass},
                    {"max_iterations", nullptr},
                    {"max_same_tool_same_input", nullptr},
                    {"stuck_cap", nullptr},
                    {"max_consecutive_tool_errors", nullptr},
                    {"effective_max_iterations", iterations},
                    {"effective_max_same_tool_same_input", same},
                    {"effective_stuck_cap", stuck},
                    {"effective_max_consecutive_tool_errors", errors}};
    };
    return json::array({profile("local", "manual", 20, 6, 8, 2), profile("local", "workflow", 8, 6, 6, 2),
                        profile("cloud", "manual", 30, 6, 10, 3), profile("cloud", "workflow", 12, 6, 8, 2)});
}

class AgentDefaults : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        base_ = fs::canonical(folder_.path());
        fs::create_directories(base_ / "proj" / "sub");
        fs::create_directories(base_ / "proj2");
        fs::create_directories(base_ / "drop");
        std::ofstream(base_ / "proj" / "note.md") << "---\nuid: n1\n---\n";
        fs::create_directory_symlink(base_ / "proj", base_ / "proj-link");
        // The stored ids must name the caller's preset and persona; kPersona
        // also serves as a second preset where a test replaces one.
        ASSERT_EQ(query_value(main_pool(),
                              "WITH presets AS (INSERT INTO tool_presets (preset_id, user_id, name) "
                              "VALUES ($1::uuid, $3::uuid, 'first'), ($2::uuid, $3::uuid, "
                              "'second') RETURNING 1), personas AS (INSERT INTO personas (persona_id, user_id, "
                              "name, system_prompt) VALUES ($2::uuid, $3::uuid, 'helper', '') RETURNING 1) "
                              "SELECT (SELECT count(*) FROM presets) + (SELECT count(*) FROM personas)",
                              kPreset, kPersona, std::string(support::kDefaultUserId)),
                  "3");
        start();
    }

    support::HttpResponse put(const json& body) const { return client().send_json("PUT", kRoute, body); }
    json get() const {
        auto answer = client().get(kRoute);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return answer.json();
    }
    std::string in(const std::string& relative) const { return (base_ / relative).string(); }

    support::TempDir folder_{"agent-defaults"};
    fs::path base_;
};

std::vector<std::string> keys_in_order(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST_F(AgentDefaults, AUserWithoutARowHasNoPreferenceAndTheDefaultProfiles) {
    auto answer = client().get(kRoute);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json(), json({{"default_enabled_tools", nullptr},
                                   {"default_preset_id", nullptr},
                                   {"default_persona_id", nullptr},
                                   {"default_fs_roots", nullptr},
                                   {"default_fs_write_roots", nullptr},
                                   {"default_agent_model", "claude-sonnet-4-20250514"},
                                   {"loop_limits", default_profiles()}}));
    auto ordered = nlohmann::ordered_json::parse(answer.body);
    EXPECT_EQ(keys_in_order(ordered),
              (std::vector<std::string>{"default_enabled_tools", "default_preset_id", "default_persona_id",
                                        "default_fs_roots", "default_fs_write_roots", "default_agent_model",
                                        "loop_limits"}));
    EXPECT_EQ(
        keys_in_order(ordered["loop_limits"][0]),
        (std::vector<std::string>{"model_kind", "conversation_class", "max_iterations",
                                  "max_same_tool_same_input", "stuck_cap", "max_consecutive_tool_errors",
                                  "effective_max_iterations", "effective_max_same_tool_same_input",
                                  "effective_stuck_cap", "effective_max_consecutive_tool_errors"}));
}

TEST_F(AgentDefaults, AbsentKeepsNullClearsAValueReplaces) {
    auto first = put({{"default_preset_id", kPreset},
                      {"default_persona_id", kPersona},
                      {"default_fs_roots", {in("proj")}},
                      {"default_fs_write_roots", {in("drop")}},
                      {"default_enabled_tools", json::array()}});
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json(), get()) << "PUT answers what GET then reads";
    EXPECT_EQ(first.json()["default_preset_id"], kPreset);
    EXPECT_EQ(first.json()["default_fs_roots"], json({in("proj")}));
    EXPECT_EQ(first.json()["default_fs_write_roots"], json({in("drop")}));
    EXPECT_TRUE(first.json()["default_enabled_tools"].is_null())
        << "an empty tool list reads as no preference";

    struct Step {
        const char* label;
        json body;
        json preset, persona, read_roots, write_roots;
    };
    const std::vector<Step> steps = {
        {"only the persona cleared",
         {{"default_persona_id", nullptr}},
         kPreset,
         nullptr,
         {in("proj")},
         {in("drop")}},
        {"read folders emptied",
         {{"default_fs_roots", json::array()}},
         kPreset,
         nullptr,
         json::array(),
         {in("drop")}},
        {"read folders cleared", {{"default_fs_roots", nullptr}}, kPreset, nullptr, nullptr, {in("drop")}},
        {"write folders cleared", {{"default_fs_write_roots", nullptr}}, kPreset, nullptr, nullptr, nullptr},
        {"tools cleared keeps the rest",
         {{"default_enabled_tools", nullptr}},
         kPreset,
         nullptr,
         nullptr,
         nullptr},
        {"preset replaced", {{"default_preset_id", kPersona}}, kPersona, nullptr, nullptr, nullptr},
    };
    for (const auto& step : steps) {
        auto answer = put(step.body);
        ASSERT_EQ(answer.status, 200) << step.label << ": " << answer.body;
        auto read = get();
        EXPECT_EQ(read["default_preset_id"], step.preset) << step.label;
        EXPECT_EQ(read["default_persona_id"], step.persona) << step.label;
        EXPECT_EQ(read["default_fs_roots"], step.read_roots) << step.label;
        EXPECT_EQ(read["default_fs_write_roots"], step.write_roots) << step.label;
    }
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM user_agent_defaults"), "1");
}

TEST_F(AgentDefaults, ClearingFoldersOfAUserWithoutARowCreatesNone) {
    auto answer = put({{"default_fs_roots", nullptr}, {"default_fs_write_roots", nullptr}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM user_agent_defaults"), "0");
}

TEST_F(AgentDefaults, FoldersAreStoredCanonical) {
    auto answer = put({{"default_fs_roots", {in("proj-link"), in("proj") + "/", "", in("proj/./sub")}},
                       {"default_fs_write_roots", {in("proj-link/sub")}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json()["default_fs_roots"], json({in("proj"), in("proj/sub")}))
        << "a link is stored as its target, each folder once, blanks dropped";
    EXPECT_EQ(answer.json()["default_fs_write_roots"], json({in("proj/sub")}));
    EXPECT_EQ(
        query_value(main_pool(), "SELECT array_to_string(default_fs_roots, '|') FROM user_agent_defaults"),
        in("proj") + "|" + in("proj/sub"));
}

TEST_F(AgentDefaults, RefusedRequestsWriteNothing) {
    ASSERT_EQ(put({{"default_preset_id", kPreset}, {"default_fs_roots", {in("proj")}}}).status, 200);
    const auto before = get();
    struct Case {
        const char* label;
        json body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"empty body", json::object(), std::string(kNothingToUpdate)},
        {"only unknown keys", {{"default_agent_model", "x"}}, std::string(kNothingToUpdate)},
        {"null loop limits count as absent", {{"loop_limits", nullptr}}, std::string(kNothingToUpdate)},
        {"a name no tool has",
         {{"default_preset_id", nullptr}, {"default_enabled_tools", {"read_file", "Read_file"}}},
         "Unknown tool name: 'Read_file'"},
        {"missing folder",
         {{"default_preset_id", nullptr}, {"default_fs_roots", {in("nowhere")}}},
         "Folder not found: " + in("nowhere")},
        {"relative folder", {{"default_fs_roots", {"proj"}}}, "Folder must be an absolute path: proj"},
        {"a file is no folder",
         {{"default_fs_write_roots", {in("proj/note.md")}}},
         "Not a folder: " + in("proj/note.md")},
        {"dot-dot",
         {{"default_fs_roots", {in("proj/../proj2")}}},
         "Path may not contain '..': " + in("proj/../proj2")},
        {"NUL byte",
         {{"default_fs_roots", {in("proj") + std::string("\0x", 2)}}},
         "Path contains a NUL byte"},
        {"a preset that does not exist",
         {{"default_preset_id", "00000000-0000-4000-8000-00000000abcd"}},
         "default_preset_id names no tool preset of yours: 00000000-0000-4000-8000-00000000abcd"},
        {"a persona that does not exist",
         {{"default_persona_id", "00000000-0000-4000-8000-00000000abcd"}},
         "default_persona_id names no persona of yours: 00000000-0000-4000-8000-00000000abcd"},
        {"a bad limit after a good default",
         {{"default_preset_id", nullptr},
          {"loop_limits", {{{"model_kind", "cloud"}, {"conversation_class", "manual"}, {"stuck_cap", 0}}}}},
         "stuck_cap must be between 1 and 50"},
    };
    for (const auto& [label, body, message] : cases) {
        expect_error(put(body), 400, "BAD_REQUEST", message, label);
        EXPECT_EQ(get(), before) << label;
    }
}

TEST_F(AgentDefaults, LoopLimitUpdatesAreCheckedAgainstTheirBounds) {
    struct Case {
        json update;
        std::string message;  // empty: accepted
    };
    auto profile = [](json limits) {
        limits["model_kind"] = "local";
        limits["conversation_class"] = "manual";
        return limits;
    };
    const std::vector<Case> cases = {
        {{{"model_kind", "hosted"}, {"conversation_class", "manual"}}, "invalid model_kind: hosted"},
        {{{"model_kind", "Local"}, {"conversation_class", "manual"}}, "invalid model_kind: Local"},
        {{{"model_kind", "local"}, {"conversation_class", "chat"}}, "invalid conversation_class: chat"},
        {profile({{"max_iterations", 0}}), "max_iterations must be between 1 and 100"},
        {profile({{"max_iterations", 101}}), "max_iterations must be between 1 and 100"},
        {profile({{"max_same_tool_same_input", 1}}), "max_same_tool_same_input must be between 2 and 50"},
        {profile({{"max_same_tool_same_input", 51}}), "max_same_tool_same_input must be between 2 and 50"},
        {profile({{"stuck_cap", 51}}), "stuck_cap must be between 1 and 50"},
        {profile({{"max_consecutive_tool_errors", 0}}),
         "max_consecutive_tool_errors must be between 1 and 20"},
        {profile({{"max_consecutive_tool_errors", 21}}),
         "max_consecutive_tool_errors must be between 1 and 20"},
        // The first limit out of range is named, in field order.
        {profile({{"stuck_cap", 0}, {"max_iterations", 0}}), "max_iterations must be between 1 and 100"},
        {profile({{"max_iterations", 1},
                  {"max_same_tool_same_input", 2},
                  {"stuck_cap", 1},
                  {"max_consecutive_tool_errors", 1}}),
         ""},
        {profile({{"max_iterations", 100},
                  {"max_same_tool_same_input", 50},
                  {"stuck_cap", 50},
                  {"max_consecutive_tool_errors", 20}}),
         ""},
    };
    for (const auto& [update, message] : cases) {
        auto answer = put({{"loop_limits", {update}}});
        if (message.empty()) {
            EXPECT_EQ(answer.status, 200) << update << ": " << answer.body;
        } else {
            expect_error(answer, 400, "BAD_REQUEST", message, update.dump());
        }
    }
    // A value outside 32 bits does not fit the body at all.
    EXPECT_EQ(put({{"loop_limits", {profile({{"stuck_cap", 4294967296LL}})}}}).status, 422);
}

TEST_F(AgentDefaults, LoopLimitsMergeIntoTheStoredProfile) {
    auto cloud_manual = [](json limits) {
        limits["model_kind"] = "cloud";
        limits["conversation_class"] = "manual";
        return limits;
    };
    auto answer = put({{"loop_limits", {cloud_manual({{"max_iterations", 50}, {"stuck_cap", 4}})}}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto expected = default_profiles();
    expected[2]["max_iterations"] = 50;
    expected[2]["effective_max_iterations"] = 50;
    expected[2]["stuck_cap"] = 4;
    expected[2]["effective_stuck_cap"] = 4;
    EXPECT_EQ(answer.json()["loop_limits"], expected) << "other profiles never borrow";

    // Absent keeps, null clears one limit.
    answer = put({{"loop_limits", {cloud_manual({{"stuck_cap", nullptr}})}}});
    expected[2]["stuck_cap"] = nullptr;
    expected[2]["effective_stuck_cap"] = 10;
    EXPECT_EQ(answer.json()["loop_limits"], expected);

    // Two updates of one profile in one body apply in turn; a bound is
    // checked on the merged row.
    answer =
        put({{"loop_limits", {cloud_manual({{"stuck_cap", 7}}), cloud_manual({{"max_iterations", 60}})}}});
    expected[2]["max_iterations"] = 60;
    expected[2]["effective_max_iterations"] = 60;
    expected[2]["stuck_cap"] = 7;
    expected[2]["effective_stuck_cap"] = 7;
    EXPECT_EQ(answer.json()["loop_limits"], expected);

    // When no limit is left the row goes.
    answer = put({{"loop_limits", {cloud_manual({{"max_iterations", nullptr}, {"stuck_cap", nullptr}})}}});
    EXPECT_EQ(answer.json()["loop_limits"], default_profiles());
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM user_loop_limits"), "0");
    EXPECT_EQ(query_value(main_pool(), "SELECT count(*) FROM user_agent_defaults"), "0")
        << "loop limits alone leave the defaults table untouched";
}

TEST_F(AgentDefaults, EachUserHasTheirOwn) {
    ASSERT_EQ(put({{"default_preset_id", kPreset}}).status, 200);
    support::ScopedEnv other("ORVEL_USER_ID", "0f8fad5b-d9cb-469f-a165-70867728950f");
    auto answer = client().get(kRoute);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(answer.json()["default_preset_id"].is_null());
}

// The grants stored here are what the file routes admit: a request root
// narrows them and can never widen them.
TEST_F(AgentDefaults, StoredGrantsBoundTheFileRoutes) {
    auto look_up = [&](json roots) {
        return client().send_json("POST", "/api/filesystem/uid/referencing-rows",
                                  {{"roots", roots}, {"path", in("proj/note.md")}});
    };
    expect_error(look_up(json::array()), 400, "BAD_REQUEST",
                 "No filesystem roots are configured. Add one in Settings → LLM → File access.",
                 "nothing granted");

    ASSERT_EQ(put({{"default_fs_roots", {in("proj-link")}}}).status, 200);
    struct Case {
        const char* label;
        json roots;
        std::string message;  // empty: admitted
    };
    const std::vector<Case> cases = {
        {"every grant", json::array(), ""},
        {"the grant itself, through its link", {in("proj-link")}, ""},
        {"a sibling of the grant",
         {in("proj2")},
         "Root outside the folders granted in Settings: " + in("proj2")},
        {"wider than the grant",
         {base_.string()},
         "Root outside the folders granted in Settings: " + base_.string()},
        {"narrowed past the file", {in("proj/sub")}, "Path outside allowed roots: " + in("proj/note.md")},
    };
    for (const auto& [label, roots, message] : cases) {
        auto answer = look_up(roots);
        if (message.empty()) {
            EXPECT_EQ(answer.status, 200) << label << ": " << answer.body;
            EXPECT_EQ(answer.json()["uid"], "n1") << label;
        } else {
            expect_error(answer, 400, "BAD_REQUEST", message, label);
        }
    }

    // A write grant is also readable.
    ASSERT_EQ(put({{"default_fs_roots", nullptr}, {"default_fs_write_roots", {in("proj")}}}).status, 200);
    EXPECT_EQ(look_up(json::array()).status, 200);
}

}  // namespace
}  // namespace app_test
