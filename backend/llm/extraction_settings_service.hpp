#pragma once

// The one installation-wide record of the document extraction model
// (table extraction_settings, row id 1). Its key is stored sealed under the
// installation key and leaves this module only as its hint, except through
// get_api_key for the extraction run that needs it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/result.hpp"

namespace orvel_backend::db {
class Pool;
}  // namespace orvel_backend::db

namespace orvel_backend::services::extraction_settings_service {

// The JSON form: every key always written, `api_key` the stored key's hint.
struct ExtractionSettings {
    std::int32_t id = 1;
    std::string provider;
    std::optional<std::string> model;
    std::string endpoint_url;
    std::optional<std::string> api_key;
    std::chrono::sys_time<std::chrono::microseconds> created_at;
    std::chrono::sys_time<std::chrono::microseconds> updated_at;
};
MORVEX_RECORD(ExtractionSettings);

// Absent members keep the stored values; null counts as absent.
struct UpdateExtractionSettings {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> endpoint_url;
    // A new key; the empty string removes the stored one. The hint the
    // settings show is not a key: sent back unchanged, it keeps the stored key.
    std::optional<std::string> api_key;
};
MORVEX_RECORD(UpdateExtractionSettings);

Result<ExtractionSettings> get_settings(const db::Pool& pool);
// Checks the whole body first (bad requests name the field), then writes it
// in one statement and answers the record as stored.
Result<ExtractionSettings> update_settings(const db::Pool& pool, const UpdateExtractionSettings& update);
// The stored key unsealed; none when no key is stored.
Result<std::optional<std::string>> get_api_key(const db::Pool& pool);

}  // namespace orvel_backend::services::extraction_settings_service
