// A row proposed by the agent in a real turn, over the model's own wire
// protocol, waits for the user; approving it over HTTP creates it exactly
// once, however many approvals race.

#include <barrier>
#include <thread>

#include "agent/agentic_loop.hpp"
#include "agent/registry.hpp"
#include "llm_core/anthropic_client.hpp"
#include "review_fixture.hpp"
#include "support/fake_provider/fake_provider_server.hpp"

namespace review_test {
namespace {

namespace fake = support::fake_provider;
using agent::agentic_loop::TurnEndReason;

class AgentProposal : public ReviewTest {
protected:
    // A conversation of the default user that may write `type`.
    Uuid session_writing(const std::string& type) {
        auto id = query_value(main_pool(),
                              "INSERT INTO agent_sessions (user_id, model, system_prompt, input_entity_type_ids, "
                              "output_entity_type_ids) VALUES ($1::uuid, 'claude-test', '', ARRAY[$2::uuid], "
                              "ARRAY[$2::uuid]) RETURNING session_id",
                              std::string(kDefaultUser), type);
        return uuid(id);
    }

    // One turn in which the model proposes a row and then reports it.
    agent::agentic_loop::TurnOutcome run_proposal_turn(const Uuid& session, const std::string& type) {
        server_.enqueue(fake::Reply::text_and_tool(
            "Adding it.", {.id = "toolu_row", .name = "create_row",
                           .arguments = {{"entity_type_id", type}, {"data", {{"title", "From the agent"}}}}}));
        server_.enqueue(fake::Reply::text("Proposed; it waits for your approval."));

        agent::agentic_loop::TurnInputs in{.state = {}, .context = {.pool = main_pool(), .user_id = UserId(user())}};
        in.state.session_id = session;
        in.state.user_id = user();
        in.state.model = "claude-test";
        in.state.system_prompt = "You keep the user's tasks.";
        in.context.session_id = session;
        in.context.approval_required = true;
        in.user_text = "Add a task called From the agent.";
        in.provider = std::make_shared<llm_core::claude::ClaudeProvider>(
            "test-key", llm_core::claude::ClaudeSettings{.base_url = server_.base_url()});
        in.events = agent::agentic_loop::EventSender(std::make_shared<agent::agentic_loop::EventChannel>());
        in.tools = agent::registry::build_registry(std::vector<std::string>{"create_row"}, false);
        return agent::agentic_loop::run_turn_owned(std::move(in));
    }

    fake::FakeProviderServer server_;
};

TEST_F(AgentProposal, ARowProposedInATurnIsCreatedOnceWhenApprovedOverHttp) {
    auto type = native_type();
    start();  // builds the router, which hands the entity tools their executors
    auto session = session_writing(type);

    auto outcome = run_proposal_turn(session, type);
    // The proposal awaits the user, so the turn stops after the tool round.
    EXPECT_EQ(outcome.state.end_reason, TurnEndReason::Unfinished);
    EXPECT_TRUE(rows_of(type).empty());

    auto listed = client().get(std::string(kChanges));
    ASSERT_EQ(listed.status, 200) << listed.body;
    auto pending = listed.json();
    auto& items = pending.is_array() ? pending : pending["data"];
    ASSERT_EQ(items.size(), 1u) << listed.body;
    EXPECT_EQ(items[0]["change_type"], "create");
    EXPECT_EQ(items[0]["proposed_values"]["title"], "From the agent");
    EXPECT_EQ(items[0]["triggering_tool_call_id"], "toolu_row");
    const std::string change = items[0]["change_id"];

    constexpr int kApprovers = 3;
    std::barrier together(kApprovers);
    std::vector<int> statuses(kApprovers);
    std::vector<std::thread> approvers;
    for (int index = 0; index < kApprovers; ++index)
        approvers.emplace_back([&, index] {
            auto http = client();
            together.arrive_and_wait();
            statuses[index] = http.request("POST", std::string(kChanges) + "/" + change + "/approve").status;
        });
    for (auto& approver : approvers) approver.join();

    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    auto rows = rows_of(type);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["data"]["title"], "From the agent");
}

}  // namespace
}  // namespace review_test
