#include "files/user_file_settings_service.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "db/pool.hpp"

namespace orvel_backend::services::user_file_settings_service {
namespace {

constexpr std::string_view kDefaultReferenceKey = "uid";

std::vector<std::string> normalised_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> kept;
    for (const auto& key : keys) {
        auto trimmed = text::trim(key);
        if (trimmed.empty() || std::ranges::find(kept, trimmed) != kept.end()) continue;
        kept.emplace_back(trimmed);
    }
    if (kept.empty()) kept.emplace_back(kDefaultReferenceKey);
    return kept;
}

}  // namespace

Result<std::vector<std::string>> get_reference_metadata_keys(const db::Pool& pool, UserId user) {
    auto connection = TRY(pool.acquire());
    auto row = TRY(connection->query_opt(
        "SELECT to_jsonb(reference_metadata_keys) AS keys FROM user_file_settings WHERE user_id = $1",
        user.value));
    std::vector<std::string> keys;
    if (row && !row->is_null(0))
        for (const auto& key : TRY(row->json("keys")))
            if (key.is_string()) keys.push_back(key.get<std::string>());
    if (keys.empty()) keys.emplace_back(kDefaultReferenceKey);
    return keys;
}

Result<std::vector<std::string>> set_reference_metadata_keys(const db::Pool& pool, UserId user,
                                                             const std::vector<std::string>& keys) {
    auto stored = normalised_keys(keys);
    auto connection = TRY(pool.acquire());
    TRY(connection->execute(
        "INSERT INTO user_file_settings (user_id, reference_metadata_keys, updated_at) VALUES ($1, "
        "ARRAY(SELECT value FROM jsonb_array_elements_text($2::jsonb) WITH ORDINALITY AS e(value, position) "
        "ORDER BY position), now()) "
        "ON CONFLICT (user_id) DO UPDATE SET reference_metadata_keys = EXCLUDED.reference_metadata_keys, "
        "updated_at = now()",
        user.value, nlohmann::json(stored)));
    return stored;
}

}  // namespace orvel_backend::services::user_file_settings_service
