#include <gtest/gtest.h>

#include <fstream>

#include "llm/llm_settings.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"

using namespace orvel_backend::routes::llm_settings;
using support::ScopedEnv;
using support::TempDir;

namespace {

class TomlConfigFile : public ::testing::Test {
protected:
    orvel_backend::Result<TomlConfig> load(std::string_view content) {
        std::ofstream(dir_.path() / "config.toml", std::ios::binary) << content;
        return load_toml_config(dir_.path());
    }

    TempDir dir_{"morvex-config"};
};

std::string parse_failure(const orvel_backend::Result<TomlConfig>& result) {
    if (result) return "(loaded)";
    EXPECT_EQ(result.error().kind(), orvel_backend::error::ErrorKind::Internal);
    return result.error().message();
}

}  // namespace

TEST_F(TomlConfigFile, MissingFileGivesAbsentTables) {
    auto config = load_toml_config(dir_.path() / "nowhere");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->database.port, 0);
    EXPECT_EQ(config->server.port, 0);
    EXPECT_EQ(config->server.host, "");
    EXPECT_FALSE(config->server.open_browser);
    EXPECT_EQ(config->llm.api_key, "");
}

TEST_F(TomlConfigFile, PresentTablesTakePerKeyDefaults) {
    struct Case {
        const char* content;
        std::uint16_t database;
        std::uint16_t server;
        const char* host;
        bool open;
    };
    for (auto [content, database, server, host, open] : std::initializer_list<Case>{
             {"", 0, 0, "", false},
             {"[server]\n[database]\n", 5433, 3003, "127.0.0.1", true},
             {"[database]\nhost = \"db\"\nPort = 1\n", 5433, 0, "", false},
             {"database = { port = 5432 }\n", 5432, 0, "", false},
             {"database.port = 0\n", 0, 0, "", false},
             {"[database]\nport = 65535\n[server]\nport = 8080\nhost = \"0.0.0.0\"\nopen_browser = false\n",
              65535, 8080, "0.0.0.0", false},
             {"[other]\nx = [1, 2]\n[server]\nextra = 1979-05-27\n", 0, 3003, "127.0.0.1", true}}) {
        auto config = load(content);
        ASSERT_TRUE(config) << content << ": " << config.error().message();
        EXPECT_EQ(config->database.port, database) << content;
        EXPECT_EQ(config->server.port, server) << content;
        EXPECT_EQ(config->server.host, host) << content;
        EXPECT_EQ(config->server.open_browser, open) << content;
    }
}

TEST_F(TomlConfigFile, ReadsTheLlmTable) {
    auto config = load("[llm]\napi_key = 'sk-ant-1234567890'\nmodel = \"ignored\"\n");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->llm.provider, "");
    EXPECT_EQ(config->llm.api_key, "sk-ant-1234567890");

    config = load("[llm]\nprovider = \"gemini\"\n");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->llm.provider, "gemini");
    EXPECT_EQ(config->llm.api_key, "");
}

TEST_F(TomlConfigFile, WrongTypesAndRangesFailTheWholeFile) {
    for (const char* content :
         {"[database]\nport = 70000\n", "[database]\nport = 65536\n", "[database]\nport = -1\n",
          "[database]\nport = \"5432\"\n", "[database]\nport = 5432.0\n",
          "[server]\nopen_browser = \"true\"\n", "[server]\nhost = 127\n", "server = 3003\n",
          "database = \"x\"\n", "llm = [1]\n", "[llm]\napi_key = 12\n",
          "[llm]\nprovider = true\n[server]\nport = 1\n"}) {
        auto config = load(content);
        EXPECT_TRUE(parse_failure(config).starts_with("Failed to parse config: ")) << content;
        EXPECT_NE(parse_failure(config).find("line "), std::string::npos) << parse_failure(config);
    }
}

TEST_F(TomlConfigFile, ParseFailuresGivePositionButNotTheLine) {
    struct Case {
        const char* content;
        const char* position;
    };
    for (auto [content, position] :
         std::initializer_list<Case>{{"[llm]\napi_key = sk-live-SECRET99\n", "line 2"},
                                     {"[llm]\napi_key = 'sk-live-SECRET99' trailing\n", "line 2"},
                                     {"[llm]\napi_key = \"sk-live-SECRET99\\q\"\n", "line 2"},
                                     {"[llm]\napi_key = \"a\"\napi_key = \"sk-live-SECRET99\"\n", "line 3"},
                                     {"port = 99999999999999999999SECRET99\n", "line 1"},
                                     {"[database]\nport = 70000\n", "line 2, column 8"}}) {
        std::string message = parse_failure(load(content));
        EXPECT_TRUE(message.starts_with("Failed to parse config: ")) << message;
        EXPECT_NE(message.find(position), std::string::npos) << message;
        EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
        EXPECT_EQ(message.find("99999"), std::string::npos) << message;
    }
}

TEST_F(TomlConfigFile, UnreadableFileFailsToRead) {
    std::filesystem::create_directory(dir_.path() / "config.toml");
    auto folder = load_toml_config(dir_.path());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "Failed to read config: Is a directory (os error 21)");
    std::filesystem::remove(dir_.path() / "config.toml");

    auto not_utf8 = load("[llm]\napi_key = \"caf\xe9\"\n");
    ASSERT_FALSE(not_utf8);
    EXPECT_TRUE(not_utf8.error().message().starts_with("Failed to read config: "))
        << not_utf8.error().message();
}

TEST_F(TomlConfigFile, DataRootIsOrvelHomeItself) {
    std::ofstream(dir_.path() / "config.toml") << "[database]\nport = 6543\n";
    {
        ScopedEnv home("ORVEL_HOME", dir_.path().string());
        EXPECT_EQ(config_data_root(), dir_.path());
        auto config = load_toml_config();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->database.port, 6543);
    }
    ScopedEnv orvel_home("ORVEL_HOME", nullptr);
    ScopedEnv home("HOME", dir_.path().string());
    EXPECT_EQ(config_data_root(), dir_.path() / ".orvel");
    ScopedEnv invalid_home("ORVEL_HOME", "/not/\xff/utf8");
    EXPECT_EQ(config_data_root(), dir_.path() / ".orvel");
}
