#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace orvel_desktop::shell {

// The command keys of the key-value store facility begin with this.
inline constexpr std::string_view kStorePrefix = "plugin:store|";

// The key-value store files that the page keeps through the shell
// ("current-conversation.json", "fs-access.json", ...): one JSON object per
// file in one folder, opened by bare file name, held in memory and written
// whole on save. Used only from the shell's event-loop thread.
class StoreFiles {
public:
    explicit StoreFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Runs one store command ("plugin:store|load", "|get", "|set", "|save")
    // with its arguments. Other store commands are not offered: the answer is
    // the shell's "not found" error.
    orvel_backend::Result<nlohmann::json> run(std::string_view command, const nlohmann::json& args);

    const std::filesystem::path& folder() const { return folder_; }

private:
    struct Store {
        std::string file_name;
        nlohmann::json values = nlohmann::json::object();
    };

    orvel_backend::Result<nlohmann::json> load(const nlohmann::json& args);
    orvel_backend::Result<nlohmann::json> get(const nlohmann::json& args);
    orvel_backend::Result<nlohmann::json> set(const nlohmann::json& args);
    orvel_backend::Result<nlohmann::json> save(const nlohmann::json& args);
    orvel_backend::Result<Store*> store_of(std::string_view command, const nlohmann::json& args);

    std::filesystem::path folder_;
    std::map<std::uint64_t, Store> stores_;  // by resource id
    std::uint64_t next_id_ = 1;
};

// A store file name as the page may give it: one plain file name, so that no
// page can read or write outside the store folder.
bool is_store_file_name(std::string_view name);

}  // namespace orvel_desktop::shell
