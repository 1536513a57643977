#pragma once

// A migrated database holding one agent session of a fresh user: what the
// tests of everything that writes a session's steps and summaries start from.

#include <gtest/gtest.h>

#include "agent/agent_session_service.hpp"
#include "support/migrated_database.hpp"

namespace agent_test {

class SessionDatabase : public support::MigratedDatabase {
protected:
    void SetUp() override {
        MigratedDatabase::SetUp();
        auto created = orvel_backend::services::agent_session_service::create_session(
            pool(), {.user_id = new_user(), .model = "m", .system_prompt = "p"});
        ASSERT_TRUE(created) << created.error().fmt();
        session_ = created->session_id;
    }

    orvel_backend::Uuid session_;
};

}  // namespace agent_test
