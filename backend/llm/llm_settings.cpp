#include "llm/llm_settings.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <toml++/toml.h>

#include <cctype>

#include "core/env.hpp"
#include "core/fs.hpp"

namespace orvel_backend::routes::llm_settings {
namespace {

constexpr std::string_view kReadFailure = "Failed to read config: ";
constexpr std::string_view kParseFailure = "Failed to parse config: ";

std::string position(const toml::source_region& source) {
    return fmt::format("at line {}, column {}", source.begin.line, source.begin.column);
}

// The reader quotes pieces of the document in its messages ("saw 'x'",
// "'12345' is not representable"). A faulty line may hold the API key, so
// only quoted punctuation and escape names (such as '=' or '\n') are kept.
std::string without_file_text(std::string_view description) {
    std::string cleaned;
    std::size_t offset = 0;
    while (offset < description.size()) {
        std::size_t open = description.find('\'', offset);
        std::size_t close = open == std::string_view::npos ? open : description.find('\'', open + 1);
        if (close == std::string_view::npos) {
            cleaned.append(description.substr(offset));
            break;
        }
        std::string_view quoted = description.substr(open + 1, close - open - 1);
        bool is_punctuation = quoted.size() == 1 && !std::isalnum(static_cast<unsigned char>(quoted[0]));
        bool is_escape_name = quoted.size() == 2 && quoted[0] == '\\';
        cleaned.append(description.substr(offset, open - offset));
        cleaned.append(is_punctuation || is_escape_name ? description.substr(open, close - open + 1)
                                                        : std::string_view("(text omitted)"));
        offset = close + 1;
    }
    return cleaned;
}

AppError parse_failure(std::string_view cause, const toml::source_region& source) {
    return AppError::internal(fmt::format("{}{} {}", kParseFailure, cause, position(source)));
}

// Reads the tables' keys into a record. Unknown keys are skipped; known keys
// must have their type exactly.
class TableReader {
public:
    TableReader(const toml::table& table, std::string_view table_name) : table_(table), name_(table_name) {}

    Result<std::uint16_t> port(std::string_view key, std::uint16_t fallback) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) return fallback;
        auto integer = node->value_exact<std::int64_t>();
        if (!node->is_integer() || !integer || *integer < 0 || *integer > 65535)
            return std::unexpected(parse_failure(
                fmt::format("`{}` in `{}` must be an integer from 0 to 65535", key, name_), node->source()));
        return static_cast<std::uint16_t>(*integer);
    }

    Result<std::string> string(std::string_view key, std::string_view fallback) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) return std::string(fallback);
        if (!node->is_string())
            return std::unexpected(
                parse_failure(fmt::format("`{}` in `{}` must be a string", key, name_), node->source()));
        return node->as_string()->get();
    }

    Result<bool> boolean(std::string_view key, bool fallback) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) return fallback;
        if (!node->is_boolean())
            return std::unexpected(
                parse_failure(fmt::format("`{}` in `{}` must be a boolean", key, name_), node->source()));
        return node->as_boolean()->get();
    }

private:
    const toml::table& table_;
    std::string_view name_;
};

// The named top-level table, none when absent, or a wrong-type failure.
Result<const toml::table*> top_level_table(const toml::table& document, std::string_view name) {
    const toml::node* node = document.get(name);
    if (node == nullptr) return nullptr;
    if (!node->is_table())
        return std::unexpected(parse_failure(fmt::format("`{}` must be a table", name), node->source()));
    return node->as_table();
}

Result<TomlConfig> map_document(const toml::table& document) {
    TomlConfig config;
    if (auto* table = TRY(top_level_table(document, "database"))) {
        TableReader reader(*table, "database");
        config.database.port = TRY(reader.port("port", 5433));
    }
    if (auto* table = TRY(top_level_table(document, "server"))) {
        TableReader reader(*table, "server");
        config.server.port = TRY(reader.port("port", 3003));
        config.server.host = TRY(reader.string("host", "127.0.0.1"));
        config.server.open_browser = TRY(reader.boolean("open_browser", true));
    }
    if (auto* table = TRY(top_level_table(document, "llm"))) {
        TableReader reader(*table, "llm");
        config.llm.provider = TRY(reader.string("provider", ""));
        config.llm.api_key = TRY(reader.string("api_key", ""));
    }
    return config;
}

}  // namespace

std::filesystem::path config_data_root() {
    if (auto home = env::get("ORVEL_HOME")) return std::filesystem::path(*home);
    if (auto home = env::home_dir()) return *home / ".orvel";
    return std::filesystem::path(".") / ".orvel";
}

Result<TomlConfig> load_toml_config() {
    return load_toml_config(config_data_root());
}

Result<TomlConfig> load_toml_config(const std::filesystem::path& data_root) {
    std::filesystem::path path = data_root / "config.toml";
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) return TomlConfig{};

    auto content = fs::read_text_file(path);
    if (!content) return std::unexpected(AppError::internal(std::string(kReadFailure) + content.error()));

    try {
        toml::table document = toml::parse(*content, path.native());
        return map_document(document);
    } catch (const toml::parse_error& error) {
        return std::unexpected(parse_failure(without_file_text(error.description()), error.source()));
    }
}

std::optional<models::LlmKeySummary> file_key_summary(const TomlConfig& config) {
    if (config.llm.api_key.empty()) return std::nullopt;
    auto provider = config.llm.provider.empty() ? std::string("claude") : config.llm.provider;
    return models::LlmKeySummary{std::move(provider), models::key_hint(config.llm.api_key), std::nullopt,
                                 std::nullopt};
}

bool settings_local_mode() {
    auto url = env::get("SUPABASE_URL");
    return !url || url->empty() || url->starts_with("your-");
}

}  // namespace orvel_backend::routes::llm_settings
