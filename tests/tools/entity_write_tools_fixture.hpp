#pragma once

// A user with one entity type of their own, and the tool context an agent
// turn would hand the entity write tools.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agent/tool.hpp"
#include "entities/entity_type_service.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"

namespace tools_test {

using namespace orvel_backend;
using Json = nlohmann::json;

class EntityWriteTools : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        user_ = new_user();
        using support::field;
        tasks_ = make_type("Tasks", Json::array({
                                        field("title", "text", {{"required", true}}),
                                        field("qty", "integer"),
                                        field("status", "select", {{"options", {"draft", "review", "done"}}}),
                                        field("labels", "tags"),
                                    }));
    }

    Uuid make_type(const std::string& name, const Json& fields) {
        auto type = services::entity_type_service::create_entity_type(
            pool(), UserId(user_), models::CreateEntityTypeRequest{name, std::nullopt, fields}, std::nullopt);
        EXPECT_TRUE(type) << type.error().fmt();
        return type ? type->entity_type_id : Uuid();
    }

    // An agent session of the user limited to these types.
    Uuid make_session(const std::vector<Uuid>& readable, const std::vector<Uuid>& writable) {
        auto array = [](const std::vector<Uuid>& ids) {
            std::string text = "{";
            for (const auto& id : ids) text += (text.size() > 1 ? "," : "") + id.to_string();
            return text + "}";
        };
        auto id = value(
            "INSERT INTO agent_sessions (user_id, model, system_prompt, input_entity_type_ids, "
            "output_entity_type_ids) VALUES ($1, 'test-model', '', $2::uuid[], $3::uuid[]) RETURNING "
            "session_id",
            user_, array(readable), array(writable));
        return Uuid::parse(id).value();
    }

    agent::tool::ToolContext context(bool approval_required, std::optional<Uuid> session = std::nullopt) {
        agent::tool::ToolContext context{pool(), UserId(user_)};
        context.approval_required = approval_required;
        context.session_id = session;
        context.tool_use_id = "toolu_01";
        return context;
    }

    // What the model reads back: the result text, or the error's display text.
    static std::string shown(const agent::tool::ToolResult& result) {
        return result ? result->text : result.error().display();
    }

    std::string text(const Uuid& id) const { return id.to_string(); }

    Uuid user_;
    Uuid tasks_;
};

}  // namespace tools_test
