#include "entities/native_table.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/text.hpp"
#include "db/connection.hpp"

namespace orvel_backend::services {
namespace {

constexpr std::string_view kPrefix = "et_";
constexpr std::size_t kShortDigits = 8;
constexpr std::size_t kFullDigits = 32;

std::string hex_digits(const Uuid& id) {
    std::string digits;
    for (char c : id.to_string())
        if (c != '-') digits += c;
    return digits;
}

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

NativeTable NativeTable::for_entity_type(const Uuid& entity_type_id) {
    return NativeTable(std::string(kPrefix) + hex_digits(entity_type_id).substr(0, kShortDigits));
}

NativeTable NativeTable::fallback_for_entity_type(const Uuid& entity_type_id) {
    return NativeTable(std::string(kPrefix) + hex_digits(entity_type_id));
}

bool NativeTable::is_valid_name(std::string_view name) {
    if (!name.starts_with(kPrefix)) return false;
    auto digits = name.substr(kPrefix.size());
    if (digits.size() != kShortDigits && digits.size() != kFullDigits) return false;
    return std::ranges::all_of(digits, is_lower_hex);
}

Result<NativeTable> NativeTable::from_stored(std::string_view name) {
    if (!is_valid_name(name))
        return std::unexpected(AppError::internal(fmt::format("Refusing native table name {}", text::debug_quote(name))));
    return NativeTable(std::string(name));
}

Result<NativeTable> choose_native_table(db::Connection& connection, const Uuid& entity_type_id) {
    for (auto candidate : {NativeTable::for_entity_type(entity_type_id),
                           NativeTable::fallback_for_entity_type(entity_type_id)}) {
        auto row = TRY(connection.query_one("SELECT to_regclass($1) IS NOT NULL AS taken", candidate.name()));
        if (!TRY(row.boolean("taken"))) return candidate;
    }
    return std::unexpected(AppError::conflict(
        fmt::format("No free table name for entity type {}", entity_type_id.to_string())));
}

}  // namespace orvel_backend::services
