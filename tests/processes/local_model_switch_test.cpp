// Switching a local Ollama server between its chat and its embedding model,
// against the fake provider server speaking Ollama's unload requests.

#include "processes/local_model_switch.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "processes/process_gate.hpp"
#include "support/fake_provider/fake_provider_server.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using services::process_gate::GateOptions;
using services::process_gate::is_local_model_server;
using services::process_gate::ModelType;
using services::process_gate::NewProcess;
using services::process_gate::ProcessGate;
using services::process_gate::switch_local_model;
using support::fake_provider::FakeProviderServer;

TEST(LocalModelServer, IsAParsedUrlWhoseHostIsThisMachine) {
    struct Case {
        const char* address;
        bool is_local;
    };
    for (auto [address, is_local] : std::initializer_list<Case>{
             {"http://localhost:11434", true},
             {"HTTP://LOCALHOST:11434/", true},
             {"http://127.0.0.1:11434", true},
             {"http://127.8.9.10/", true},
             {"http://[::1]:11434", true},
             {"http://ollama:11434", false},
             {"http://my-ollama.example.com", false},
             {"http://localhost.example.com:11434", false},
             {"http://127.0.0.1.example.com", false},
             {"http://example.com/localhost", false},
             {"http://0.0.0.0:11434", false},
             {"localhost:11434", false},
             {"", false},
         }) {
        EXPECT_EQ(is_local_model_server(address), is_local) << address;
    }
}

class LocalModelSwitch : public support::MigratedDatabase {
protected:
    void SetUp() override {
        support::MigratedDatabase::SetUp();
        // The RAG settings are not part of this schema yet: the switch reads
        // only these three columns of their one row.
        sql("CREATE TABLE IF NOT EXISTS rag_embedding_settings (id INTEGER PRIMARY KEY, provider TEXT, "
            "model TEXT, endpoint_url TEXT)");
        gate_ = std::make_shared<ProcessGate>(1, GateOptions{.chat_model_server = ollama_.base_url() + "/"});
    }

    void admit(models::ProcessKind kind, std::optional<std::string> model_name = std::nullopt) {
        auto id = gate_->enqueue(
            pool(), NewProcess{.user_id = Uuid::parse("a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1").value(),
                               .kind = kind,
                               .object_id = std::nullopt,
                               .label = "work",
                               .model_name = std::move(model_name),
                               .detail = std::nullopt});
        ASSERT_TRUE(id);
        auto permit = gate_->acquire(pool(), *id);
        ASSERT_TRUE(permit) << permit.error().fmt();
    }

    std::vector<std::pair<std::string, nlohmann::json>> unloads() {
        std::vector<std::pair<std::string, nlohmann::json>> out;
        for (const auto& request : ollama_.requests()) out.emplace_back(request.target, request.json());
        return out;
    }

    FakeProviderServer ollama_;
    std::shared_ptr<ProcessGate> gate_;
};

TEST_F(LocalModelSwitch, EmbeddingWorkUnloadsTheChatModelUsedLast) {
    admit(models::ProcessKind::Conversation, "llama3.1");
    admit(models::ProcessKind::Transform);  // same type, no model name: nothing to unload, and no request
    EXPECT_TRUE(unloads().empty());

    admit(models::ProcessKind::RagIndexing, "qwen3-embedding:8b");

    EXPECT_EQ(unloads(), (std::vector<std::pair<std::string, nlohmann::json>>{
                             {"/api/generate", {{"model", "llama3.1"}, {"keep_alive", 0}}}}));
    EXPECT_EQ(gate_->current_model_type(), ModelType::Embedding);
}

TEST_F(LocalModelSwitch, ChatWorkUnloadsTheEmbeddingModelOfALocalOllamaOnly) {
    const std::string local = ollama_.base_url() + "/";
    const std::string upper = "HTTP://LOCALHOST:" + std::to_string(ollama_.port()) + "//";
    struct Case {
        const char* provider;
        const char* model;
        std::string endpoint;
        bool is_unloaded;
    };
    for (const auto& c : std::vector<Case>{
             {"ollama", "qwen3-embedding:8b", local, true},
             {"ollama", "qwen3-embedding:8b", upper, true},
             {"openai_compatible", "qwen3-embedding:8b", local, false},
             {"ollama", "", local, false},
             {"ollama", "qwen3-embedding:8b", "http://ollama.example.invalid:11434", false},
         }) {
        SCOPED_TRACE(testing::Message() << c.provider << " " << c.model << " " << c.endpoint);
        sql("DELETE FROM rag_embedding_settings");
        sql("INSERT INTO rag_embedding_settings (id, provider, model, endpoint_url) VALUES (1, $1, $2, $3)",
            c.provider, c.model, c.endpoint);
        gate_->record_model_type(ModelType::Embedding);
        ollama_.clear_requests();

        switch_local_model(*gate_, pool(), ModelType::Llm);

        auto expected = c.is_unloaded
                            ? std::vector<std::pair<std::string, nlohmann::json>>{{"/api/embeddings",
                                                                                   {{"model", c.model},
                                                                                    {"keep_alive", 0}}}}
                            : std::vector<std::pair<std::string, nlohmann::json>>{};
        EXPECT_EQ(unloads(), expected);
        EXPECT_EQ(gate_->current_model_type(), ModelType::Llm);
    }
}

TEST_F(LocalModelSwitch, AServerThatIsDownNeverHoldsUpTheAdmission) {
    gate_ = std::make_shared<ProcessGate>(1, GateOptions{.chat_model_server = "http://127.0.0.1:9"});
    admit(models::ProcessKind::Conversation, "llama3.1");
    admit(models::ProcessKind::RagIndexing);
    EXPECT_EQ(gate_->current_model_type(), ModelType::Embedding);
    EXPECT_EQ(value("SELECT count(*) FROM processes WHERE status = 'done'"), "2");
}

}  // namespace
