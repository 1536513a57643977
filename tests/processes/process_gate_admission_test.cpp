// Admission through the gate against a real database: queue order under the
// limit, waits that end without admission, stops that race the admission,
// the final write of a released permit and a limit changed while waiting.

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "processes/process_gate.hpp"
#include "processes/process_service.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace std::chrono_literals;
using models::ProcessKind;
using services::process_gate::GateOptions;
using services::process_gate::GatePermit;
using services::process_gate::NewProcess;
using services::process_gate::PermitOutcome;
using services::process_gate::ProcessGate;

// The admissions of waiting threads, in the order they happened.
class Admissions {
public:
    void add(Result<GatePermit> permit) {
        std::lock_guard lock(mutex_);
        if (permit) {
            permits_.push_back(std::make_unique<GatePermit>(std::move(*permit)));
        } else {
            errors_.push_back(permit.error().message());
        }
        changed_.notify_all();
    }
    // False when fewer than `count` admissions came within ten seconds.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return permits_.size() >= count; });
    }
    // Drops the permit admitted `index`-th.
    void release(std::size_t index) {
        std::unique_ptr<GatePermit> permit;
        {
            std::lock_guard lock(mutex_);
            permit = std::move(permits_.at(index));
        }
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<GatePermit>> permits_;
    std::vector<std::string> errors_;
};

class ProcessGateAdmission : public support::MigratedDatabase {
protected:
    // Without a wake-up a waiter would look again only after a minute: every
    // admission below must come from the wake-ups.
    std::shared_ptr<ProcessGate> make_gate(int limit) {
        return std::make_shared<ProcessGate>(
            limit, GateOptions{.chat_model_server = "http://127.0.0.1:9", .recheck_interval = 60s});
    }

    Uuid enqueue(ProcessGate& gate, ProcessKind kind, std::string label) {
        NewProcess process{.user_id = user_,
                           .kind = kind,
                           .object_id = std::nullopt,
                           .label = std::move(label),
                           .model_name = std::nullopt,
                           .detail = std::nullopt};
        auto id = gate.enqueue(pool(), process);
        EXPECT_TRUE(id) << id.error().fmt();
        return id.value_or(Uuid{});
    }

    std::string state_of(const Uuid& id) {
        return value(
            "SELECT concat_ws('|', status, coalesce(error, '-'), started_at IS NOT NULL, "
            "stopped_at IS NOT NULL) FROM processes WHERE process_id = $1",
            id);
    }

    Uuid user_ = Uuid::parse(support::kDefaultUserId).value();
};

TEST_F(ProcessGateAdmission, AdmitsByPriorityThenArrivalNeverAboveTheLimit) {
    const std::vector<std::pair<std::string, ProcessKind>> mixed = {{"batch A", ProcessKind::WorkflowRun},
                                                                    {"chat B", ProcessKind::Conversation},
                                                                    {"batch C", ProcessKind::Transform},
                                                                    {"chat D", ProcessKind::Conversation}};
    struct Case {
        int limit;
        std::vector<std::pair<std::string, ProcessKind>> arrivals;
        std::vector<std::string> order;  // by started_at
    };
    for (const auto& c : std::vector<Case>{
             {1, mixed, {"chat B", "chat D", "batch A", "batch C"}},
             {2, mixed, {"chat B", "chat D", "batch A", "batch C"}},
             {1,
              {{"first", ProcessKind::RagIndexing}, {"second", ProcessKind::SmartIngest}},
              {"first", "second"}},
             {2,
              {{"one", ProcessKind::Extract},
               {"two", ProcessKind::Conversation},
               {"three", ProcessKind::Extract}},
              {"two", "one", "three"}},
         }) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", first arrival " << c.arrivals[0].first);
        auto gate = make_gate(c.limit);
        user_ = new_user();
        std::vector<Uuid> ids;
        for (const auto& [label, kind] : c.arrivals) ids.push_back(enqueue(*gate, kind, label));

        Admissions admissions;
        std::vector<std::jthread> waiters;
        for (const auto& id : ids)
            waiters.emplace_back([&, id] { admissions.add(gate->acquire(pool(), id)); });
        for (std::size_t released = 0; released < ids.size(); ++released) {
            ASSERT_TRUE(admissions.wait_for(std::min(ids.size(), released + c.limit)));
            EXPECT_LE(gate->admitted(), c.limit);
            EXPECT_LE(std::stoi(value("SELECT count(*) FROM processes WHERE status = 'running'")), c.limit);
            admissions.release(released);
        }
        waiters.clear();
        EXPECT_TRUE(admissions.errors().empty());

        std::vector<std::string> order;
        for (const auto& row :
             sql("SELECT label FROM processes WHERE user_id = $1 AND status = 'done' ORDER BY started_at",
                 user_)
                 .rows())
            order.push_back(row.text("label").value());
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(gate->admitted(), 0);
    }
}

// A conversation whose turn gave up while it waited is at the head of the
// queue: left queued, it would keep the batch behind it waiting for good.
TEST_F(ProcessGateAdmission, AWaiterThatGoesAwayTakesItsRowOutOfTheQueue) {
    auto gate = make_gate(1);
    auto holder_id = enqueue(*gate, ProcessKind::Transform, "holder");
    auto holder = gate->acquire(pool(), holder_id);
    ASSERT_TRUE(holder) << holder.error().fmt();
    auto gone = enqueue(*gate, ProcessKind::Conversation, "gone");
    auto behind = enqueue(*gate, ProcessKind::WorkflowRun, "behind");

    std::stop_source stop;
    std::optional<Result<GatePermit>> gone_result;
    std::jthread gone_waiter([&] { gone_result.emplace(gate->acquire(pool(), gone, stop.get_token())); });
    Admissions admissions;
    std::jthread behind_waiter([&] { admissions.add(gate->acquire(pool(), behind)); });

    stop.request_stop();
    gone_waiter.join();
    ASSERT_TRUE(gone_result && !*gone_result);
    EXPECT_EQ(state_of(gone), "failed|Left the queue: its workload stopped waiting|f|t");

    { auto released = std::move(*holder); }
    ASSERT_TRUE(admissions.wait_for(1)) << "the row behind the abandoned one is admitted";
    EXPECT_EQ(state_of(behind), "running|-|t|f");
}

TEST_F(ProcessGateAdmission, ARemovedRowEndsItsWaitAtOnce) {
    auto gate = make_gate(1);
    auto holder = gate->acquire(pool(), enqueue(*gate, ProcessKind::Transform, "holder"));
    ASSERT_TRUE(holder);
    auto waiting = enqueue(*gate, ProcessKind::WorkflowRun, "waiting");
    Admissions admissions;
    std::jthread waiter([&] { admissions.add(gate->acquire(pool(), waiting)); });

    ASSERT_TRUE(services::process_service::stop(*gate, pool(), waiting));
    waiter.join();

    EXPECT_EQ(admissions.errors(), std::vector<std::string>{"Process " + waiting.to_string() +
                                                            " left queue before acquire (status=failed)"});
    EXPECT_EQ(state_of(waiting), "failed|Removed from queue by user|f|t");
}

// The stop commits while the admission's own write waits for the row: the
// admission must not overwrite it with running.
TEST_F(ProcessGateAdmission, AStopDuringTheAdmissionWins) {
    auto gate = make_gate(1);
    auto id = enqueue(*gate, ProcessKind::Conversation, "raced");
    auto stop = pool().transaction();
    ASSERT_TRUE(stop);
    ASSERT_TRUE(stop->connection().execute(
        "UPDATE processes SET status = 'failed', stopped_at = now(), error = 'Removed from queue by user' "
        "WHERE process_id = $1",
        id));

    std::optional<Result<GatePermit>> result;
    std::jthread waiter([&] { result.emplace(gate->acquire(pool(), id)); });
    wait_for_lock_waiters(1);
    ASSERT_TRUE(stop->commit());
    waiter.join();

    ASSERT_TRUE(result && !*result);
    EXPECT_EQ(result->error().message(),
              "Process " + id.to_string() + " left queue before acquire (status=failed)");
    EXPECT_EQ(state_of(id), "failed|Removed from queue by user|f|t");
    EXPECT_EQ(gate->admitted(), 0) << "the slot went back";
}

TEST_F(ProcessGateAdmission, ReleaseRecordsTheOutcomeOverAnyUnfinishedState) {
    struct Case {
        PermitOutcome outcome;
        const char* status_before;  // what a request wrote while the workload ran
        const char* after;          // status|stopped_at set
    };
    for (auto [outcome, before, after] : std::initializer_list<Case>{
             {PermitOutcome::Done, "running", "done|t"},
             {PermitOutcome::Done, "stopping", "done|t"},
             {PermitOutcome::Done, "failed", "failed|f"},
             {PermitOutcome::Failed, "paused", "failed|t"},
             {PermitOutcome::Paused, "running", "paused|f"},
             {PermitOutcome::Paused, "delegating", "paused|f"},
         }) {
        auto gate = make_gate(1);
        auto id = enqueue(*gate, ProcessKind::WorkflowRun, "released");
        {
            auto permit = gate->acquire(pool(), id);
            ASSERT_TRUE(permit) << permit.error().fmt();
            sql("UPDATE processes SET status = $2 WHERE process_id = $1", id, before);
            permit->set_outcome(outcome);
        }
        EXPECT_EQ(
            value(
                "SELECT concat_ws('|', status, stopped_at IS NOT NULL) FROM processes WHERE process_id = $1",
                id),
            after)
            << "from " << before;
        EXPECT_EQ(gate->admitted(), 0);
    }
}

TEST_F(ProcessGateAdmission, ARaisedLimitAdmitsAWaiterAtOnce) {
    auto gate = make_gate(1);
    auto holder = gate->acquire(pool(), enqueue(*gate, ProcessKind::Transform, "holder"));
    ASSERT_TRUE(holder);
    Admissions admissions;
    std::jthread waiter([&, id = enqueue(*gate, ProcessKind::WorkflowRun, "waiting")] {
        admissions.add(gate->acquire(pool(), id));
    });

    models::UpdateProcessGateSettings change;
    change.concurrency_limit = 2;
    auto saved = services::process_service::update_settings(*gate, pool(), change);
    ASSERT_TRUE(saved) << saved.error().fmt();

    ASSERT_TRUE(admissions.wait_for(1)) << "admitted while the holder still runs";
    EXPECT_EQ(gate->admissions(), 2);
    EXPECT_EQ(gate->admitted(), 2);
}

TEST_F(ProcessGateAdmission, EnqueueDerivesPriorityAndModelTypeFromTheKind) {
    auto gate = make_gate(1);
    struct Case {
        ProcessKind kind;
        const char* row;  // kind|priority|model_type
    };
    for (auto [kind, row] : std::initializer_list<Case>{
             {ProcessKind::Conversation, "conversation|1|llm"},
             {ProcessKind::RagIndexing, "rag_indexing|10|embedding"},
             {ProcessKind::SpatialIndexing, "spatial_indexing|10|llm"},
             {ProcessKind::SmartIngest, "smart_ingest|10|llm"},
             {ProcessKind::Extract, "extract|10|llm"},
             {ProcessKind::Transform, "transform|10|llm"},
             {ProcessKind::WorkflowRun, "workflow_run|10|llm"},
         }) {
        auto id = enqueue(*gate, kind, "registered");
        EXPECT_EQ(
            value("SELECT concat_ws('|', kind, priority, model_type) FROM processes WHERE process_id = $1",
                  id),
            row);
        EXPECT_EQ(state_of(id), "queued|-|f|f");
    }
}

}  // namespace
