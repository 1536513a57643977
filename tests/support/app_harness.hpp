#pragma once

// A real HTTP server over the whole application router, backed by two freshly
// migrated databases: the main one (registered as "default") and a second one
// registered as "other". Tests adjust the state and the registry, then call
// start(). The environment variables the application reads are cleared for
// each test and put back afterwards.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/connection_registry.hpp"
#include "app/assembly/router.hpp"
#include "db/pool.hpp"
#include "agent/running_turns.hpp"
#include "agent/session_streams.hpp"
#include "processes/process_gate.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"
#include "support/http_client.hpp"
#include "support/scoped_env.hpp"
#include "support/test_cluster.hpp"

namespace app_test {

using namespace orvel_backend;

inline constexpr std::string_view kDefaultUser = support::kDefaultUserId;
inline constexpr std::string_view kReadOnlyText = "Read-only access: your role does not allow write operations";

using support::uuid;

// The first column of the single row of a query on the pool, as text ("" when
// NULL or when there is no such row).
template <class... Args>
std::string query_value(const db::Pool& pool, std::string_view statement, const Args&... args) {
    auto connection = pool.acquire();
    if (!connection) {
        ADD_FAILURE() << "acquire: " << connection.error().fmt();
        return {};
    }
    auto result = (*connection)->execute(statement, args...);
    if (!result) {
        ADD_FAILURE() << statement << ": " << result.error().fmt();
        return {};
    }
    if (result->size() != 1) return {};
    auto row = result->row(0);
    if (row.is_null(0)) return {};
    auto text = row.text(0);
    return text ? *text : std::string();
}

// A pool whose database no longer exists: every acquire fails at once, as a
// stopped database server would make it.
inline std::optional<db::Pool> unreachable_pool() {
    auto pool = db::Pool::connect(support::fresh_database_url("app_gone"),
                                  db::PoolOptions{.max_connections = 2, .acquire_timeout = std::chrono::seconds(5)});
    if (!pool) {
        ADD_FAILURE() << "connect: " << pool.error().fmt();
        return std::nullopt;
    }
    std::string name = query_value(*pool, "SELECT current_database()");
    auto dropped = support::run_sql(support::admin_url(), "DROP DATABASE \"" + name + "\" WITH (FORCE)");
    if (!dropped) {
        ADD_FAILURE() << "drop: " << dropped.error().fmt();
        return std::nullopt;
    }
    return std::move(*pool);
}

inline ConnectionEntry entry(std::string name, std::string label, db::Pool pool,
                             std::optional<Uuid> org_user_id = std::nullopt,
                             std::optional<auth::OrgRole> org_role = std::nullopt) {
    return ConnectionEntry{std::move(name), std::move(label), std::move(pool), org_user_id, org_role};
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto main = support::migrated_database("app_main");
        auto other = support::migrated_database("app_other");
        ASSERT_TRUE(main && other);
        main_ = std::move(main);
        other_ = std::move(other);
        state_.emplace(AppState{.pool = *main_,
                                .background_pool = *main_,
                                .database_url = main_->url(),
                                .snapshots_dir = {},
                                .connection_registry = nullptr,
                                .llm_provider = nullptr,
                                .jwt_verifier = nullptr,
                                .oidc_verifier = nullptr,
                                .process_gate = std::make_shared<services::process_gate::ProcessGate>(1)});
        state_->agent_streams = std::make_shared<agent::streams::StreamMap>();
        state_->running_turns = std::make_shared<agent::running_turns::RunningTurns>();
        registry_ = std::make_shared<ConnectionRegistry>("default");
        registry_->register_connection(entry("default", "Local", *main_));
        registry_->register_connection(entry("other", "Other", *other_));
    }

    // Builds the router over the state as the test left it and serves it.
    void start() {
        state_->connection_registry = registry_;
        auto router = lib::build_router(*state_);
        ASSERT_TRUE(router) << router.error().fmt();
        server_.emplace(std::move(*router));
    }

    support::HttpClient client() const { return server_->client(); }
    const db::Pool& main_pool() const { return *main_; }
    const db::Pool& other_pool() const { return *other_; }

    // Cleared first, restored last: no test sees another's settings.
    support::ScopedEnv user_env_{"ORVEL_USER_ID", nullptr};
    support::ScopedEnv org_user_env_{"ORVEL_ORG_USER_ID", nullptr};
    support::ScopedEnv org_role_env_{"ORVEL_ORG_ROLE", nullptr};
    support::ScopedEnv cors_env_{"CORS_ORIGIN", nullptr};

    std::optional<db::Pool> main_;
    std::optional<db::Pool> other_;
    std::optional<AppState> state_;
    std::shared_ptr<ConnectionRegistry> registry_;
    std::optional<support::TestServer> server_;
};

// The coded JSON error body: status, code and message.
inline void expect_error(const support::HttpResponse& response, int status, std::string_view code,
                         std::string_view message, std::string_view context) {
    EXPECT_EQ(response.status, status) << context << ": " << response.body;
    auto body = response.json();
    EXPECT_EQ(body["error"]["code"], code) << context << ": " << response.body;
    EXPECT_EQ(body["error"]["message"], message) << context << ": " << response.body;
    EXPECT_TRUE(body["error"]["request_id"].is_string()) << context;
}

inline void expect_read_only_refusal(const support::HttpResponse& response, std::string_view context) {
    EXPECT_EQ(response.status, 403) << context << ": " << response.body;
    EXPECT_EQ(response.body, kReadOnlyText) << context;
    EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8") << context;
}

}  // namespace app_test
