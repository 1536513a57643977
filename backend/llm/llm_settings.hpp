#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "llm/llm_key_summary.hpp"

namespace orvel_backend::routes::llm_settings {

// The member values below are those of a table that the file lacks; a table
// that is present takes per-key defaults instead (see the loader).
struct TomlServer {
    std::uint16_t port = 0;
    std::string host;
    bool open_browser = false;
};

struct TomlDatabase {
    std::uint16_t port = 0;
};

struct TomlLlm {
    std::string provider;  // empty stands for "claude"
    std::string api_key;   // a secret in clear text: never log or return it
};

// config.toml in the data root. Only `llm` is used; `server` and `database`
// are type-checked so that a bad file is reported, but nothing takes a value
// from them (ports come from the environment).
struct TomlConfig {
    TomlDatabase database;
    TomlServer server;
    TomlLlm llm;
};

// The folder config.toml lies in: ORVEL_HOME itself when set to UTF-8 text,
// else ".orvel" in the home folder, else ".orvel" in the working folder.
std::filesystem::path config_data_root();

// Reads config.toml afresh. A file that is missing (or whose metadata cannot
// be read) gives all tables absent. Fails with an internal error "Failed to
// read config: ..." or "Failed to parse config: ..." (line, column and cause,
// never the file's text).
Result<TomlConfig> load_toml_config();
Result<TomlConfig> load_toml_config(const std::filesystem::path& data_root);

// The settings file's key as a key summary: none when its api_key is empty;
// the provider "claude" when the file names none.
std::optional<models::LlmKeySummary> file_key_summary(const TomlConfig& config);

// Whether the backend runs without a hosted account service: SUPABASE_URL
// unset, not UTF-8, empty, or still a "your-..." placeholder. Read anew on
// every call.
bool settings_local_mode();

}  // namespace orvel_backend::routes::llm_settings
