#pragma once

// The real server over a fresh database, with conversations, messages and
// the rows below them written straight into storage, so that the reading
// routes can be checked against exactly known rows.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/app_harness.hpp"

namespace app_test {

struct SessionSeed {
    std::string user{};
    std::optional<std::string> title{};
    std::string status = "active";
    std::string entry_point = "freeform";
    std::optional<std::string> entry_point_id{};
    std::optional<std::string> parent{};
    int created_seconds_ago = 0;
    int input_tokens = 0;
    int output_tokens = 0;
};

class ConversationReadingTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        user_ = std::string(support::kDefaultUserId);
        start();
    }

    std::string new_user() const {
        return query_value(main_pool(),
                           "INSERT INTO users (user_id) VALUES (gen_random_uuid()) RETURNING user_id");
    }

    std::string session(SessionSeed seed) const {
        if (seed.user.empty()) seed.user = user_;
        return query_value(
            main_pool(),
            "INSERT INTO agent_sessions (user_id, model, system_prompt, title, status, entry_point, "
            "entry_point_id, parent_session_id, created_at, updated_at, total_input_tokens, "
            "total_output_tokens) VALUES ($1::uuid, 'm-1', '', $2, $3, $4, $5::uuid, $6::uuid, "
            "now() - make_interval(secs => $7::int), now() - make_interval(secs => $7::int), "
            "$8::int, $9::int) RETURNING session_id",
            seed.user, seed.title, seed.status, seed.entry_point, seed.entry_point_id, seed.parent,
            seed.created_seconds_ago, seed.input_tokens, seed.output_tokens);
    }

    std::string message_with_content(const std::string& conversation, const std::string& role,
                                     const nlohmann::json& content, int seconds_ago = 0) const {
        return query_value(
            main_pool(),
            "INSERT INTO agent_messages (session_id, role, content, created_at) VALUES ($1::uuid, $2, "
            "$3::jsonb, now() - make_interval(secs => $4::int)) RETURNING message_id",
            conversation, role, content, seconds_ago);
    }

    std::string message(const std::string& conversation, const std::string& role, const std::string& text,
                        int seconds_ago = 0) const {
        return message_with_content(conversation, role,
                                    nlohmann::json::array({{{"type", "text"}, {"text", text}}}), seconds_ago);
    }

    std::string conversation_path(const std::string& conversation, std::string_view tail = {}) const {
        return "/api/agent/conversations/" + conversation + std::string(tail);
    }

    // The body with its keys in the order they were written.
    static nlohmann::ordered_json ordered(const support::HttpResponse& response) {
        return nlohmann::ordered_json::parse(response.body);
    }

    static std::vector<std::string> keys(const nlohmann::ordered_json& object) {
        std::vector<std::string> names;
        for (const auto& item : object.items()) names.push_back(item.key());
        return names;
    }

    std::string user_;
};

}  // namespace app_test
