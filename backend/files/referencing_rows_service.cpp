#include "files/referencing_rows_service.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

#include "core/record_codec.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "entities/entity_type.hpp"
#include "entities/ddl_builder.hpp"
#include "entities/entity_type_service.hpp"
#include "files/file_access.hpp"
#include "files/user_file_settings_service.hpp"
#include "entities/native_table.hpp"
#include "entities/query_builder.hpp"

namespace orvel_backend::services::referencing_rows_service {

MORVEX_RECORD_FIELDS(ReferencingRow, required("row_id", &R::row_id),
                     required("matched_fields", &R::matched_fields), required("verified", &R::verified),
                     required("data", &R::data))
MORVEX_RECORD_FIELDS(ReferencingRowGroup, required("entity_type_id", &R::entity_type_id),
                     required("type_name", &R::type_name), required("count", &R::count),
                     required("columns", &R::columns), required("rows", &R::rows))
MORVEX_RECORD_FIELDS(ReferencingRowsResponse, required("uid", &R::uid), required("groups", &R::groups))

namespace {

using Json = nlohmann::json;
using models::FieldDefinition;
namespace fs = std::filesystem;

constexpr std::string_view kFrontMatterExtensions[] = {"md", "markdown", "txt", "yml", "yaml"};

// --- the file ---------------------------------------------------------------

AppError too_large(const fs::path& path, std::uintmax_t size) {
    return AppError::bad_request(
        fmt::format("File too large to search for a reference value: {} is {} bytes, at most {} are read",
                    path.string(), size, kMaxFrontMatterFileBytes));
}

// At most one byte past the limit is read, so a file that grew since its
// size was taken is still refused without being read whole.
Result<std::string> read_front_matter_text(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::unexpected(
            AppError::internal(fmt::format("Failed to read {}: {}", path.string(), std::strerror(errno))));
    std::string bytes(kMaxFrontMatterFileBytes + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad())
        return std::unexpected(
            AppError::internal(fmt::format("Failed to read {}: {}", path.string(), std::strerror(errno))));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kMaxFrontMatterFileBytes) return std::unexpected(too_large(path, bytes.size()));
    if (bytes.find('\0') != std::string::npos)
        return std::unexpected(AppError::bad_request(fmt::format(
            "Not a text file: {} holds binary data and has no front matter to read", path.string())));
    return text::to_utf8_lossy(bytes);
}

// --- the rows ---------------------------------------------------------------

AppError query_failed(const NativeTable& table, const AppError& error) {
    return AppError::internal(
        fmt::format("Referencing-rows query failed on {}: {}", table.name(), error.message()));
}

Result<std::vector<models::EntityType>> native_entity_types(const db::Pool& pool, const Uuid& user_id) {
    auto connection = TRY(pool.acquire());
    auto result = TRY(connection->execute(
        fmt::format(
            "SELECT {} FROM custom_entity_types WHERE user_id = $1 AND table_name IS NOT NULL ORDER BY name",
            entity_type_service::entity_type_columns()),
        user_id));
    std::vector<models::EntityType> types;
    for (const auto& row : result.rows())
        types.push_back(TRY(entity_type_service::entity_type_from_row(row)));
    return types;
}

// The type's rows holding the value in one of its file_reference fields;
// none when the type has no such field or its definitions do not read.
Result<std::optional<ReferencingRowGroup>> search_type(const db::Pool& pool, const models::EntityType& type,
                                                       const Uuid& user_id, const std::string& value) {
    auto fields = models::entity_type::parse_field_definitions(type.field_definitions);
    if (!fields) return std::nullopt;
    std::vector<const FieldDefinition*> references;
    std::vector<std::string> conditions;
    for (const auto& field : *fields) {
        auto column = ddl_builder::sanitize_column_name(field.name);
        if (field.field_type != models::FieldType::FileReference ||
            models::entity_type::is_default_column(field) || column.empty())
            continue;
        references.push_back(&field);
        conditions.push_back(fmt::format("{} = $2", db::quote_ident(column)));
    }
    if (references.empty()) return std::nullopt;

    auto table = TRY(NativeTable::from_stored(*type.table_name));
    auto connection = TRY(pool.acquire());
    auto columns = query_builder::table_columns(*connection, table);
    if (!columns) return std::unexpected(query_failed(table, columns.error()));
    auto result = connection->execute(fmt::format("SELECT {} FROM {} WHERE user_id = $1 AND ({})",
                                                  query_builder::native_select_list(*fields, *columns),
                                                  table.name(), fmt::join(conditions, " OR ")),
                                      user_id, value);
    if (!result) return std::unexpected(query_failed(table, result.error()));
    if (result->empty()) return std::nullopt;

    ReferencingRowGroup group{type.entity_type_id, type.name, 0, {}, {}};
    for (const auto& field : *fields) group.columns.push_back(field.name);
    for (const auto& row : result->rows()) {
        auto id_text = row.text("row_id");
        auto id = id_text ? Uuid::parse(*id_text) : std::nullopt;
        if (!id)
            return std::unexpected(AppError::internal(
                fmt::format("row_id decode failed: {}",
                            id_text ? Uuid::parse_failure(*id_text) : id_text.error().message())));
        ReferencingRow found{*id, {}, false, query_builder::native_row_data(row, *fields)};
        for (const auto* field : references) {
            const auto& held = found.data[field->name];
            if (held.is_string() && held.get_ref<const std::string&>() == value)
                found.matched_fields.push_back(field->name);
        }
        group.rows.push_back(std::move(found));
    }
    return group;
}

Result<std::set<Uuid>> verified_rows(const db::Pool& pool, const Uuid& user_id,
                                     const std::vector<Uuid>& row_ids) {
    std::vector<std::string> ids;
    for (const auto& id : row_ids) ids.push_back(id.to_string());
    auto connection = TRY(pool.acquire());
    auto result = connection->execute(
        "SELECT row_id::text FROM entity_row_verifications WHERE user_id = $1 AND row_id = ANY($2::uuid[])",
        user_id, fmt::format("{{{}}}", fmt::join(ids, ",")));
    if (!result)
        return std::unexpected(
            AppError::internal(fmt::format("Verification lookup failed: {}", result.error().message())));
    std::set<Uuid> verified;
    for (const auto& row : result->rows()) {
        auto text = row.text(0);
        if (auto id = text ? Uuid::parse(*text) : std::nullopt) verified.insert(*id);
    }
    return verified;
}

}  // namespace

bool is_front_matter_file(const fs::path& path) {
    // extension() already leaves a leading dot alone (".md" has none).
    auto extension = path.filename().extension().string();
    if (extension.size() < 2) return false;
    auto lowered = text::to_lower_ascii(std::string_view(extension).substr(1));
    return std::ranges::find(kFrontMatterExtensions, lowered) != std::end(kFrontMatterExtensions);
}

std::optional<std::string> split_front_matter(std::string_view text, const std::vector<std::string>& keys) {
    auto trimmed = text::trim(text);
    if (!trimmed.starts_with("---")) return std::nullopt;
    auto rest = text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
    auto closing = rest.find("\n---", 3);
    if (closing == std::string_view::npos) return std::nullopt;
    auto front_matter = rest.substr(3, closing - 3);
    for (const auto& key : keys) {
        std::size_t start = 0;
        while (start <= front_matter.size()) {
            auto end = front_matter.find('\n', start);
            if (end == std::string_view::npos) end = front_matter.size();
            auto line = text::trim(front_matter.substr(start, end - start));
            start = end + 1;
            if (!line.starts_with(key) || line.size() == key.size() || line[key.size()] != ':') continue;
            auto found = text::trim(line.substr(key.size() + 1));
            while (!found.empty() && found.front() == '"') found.remove_prefix(1);
            while (!found.empty() && found.back() == '"') found.remove_suffix(1);
            while (!found.empty() && found.front() == '\'') found.remove_prefix(1);
            while (!found.empty() && found.back() == '\'') found.remove_suffix(1);
            if (!found.empty()) return std::string(found);
        }
    }
    return std::nullopt;
}

Result<std::vector<std::string>> get_reference_metadata_keys(const db::Pool& pool, const Uuid& user_id) {
    return user_file_settings_service::get_reference_metadata_keys(pool, UserId(user_id));
}

Result<std::vector<ReferencingRowGroup>> find_referencing_rows(const db::Pool& pool, const Uuid& user_id,
                                                               const std::string& value) {
    std::vector<ReferencingRowGroup> groups;
    std::vector<Uuid> found;
    for (const auto& type : TRY(native_entity_types(pool, user_id))) {
        auto group = TRY(search_type(pool, type, user_id, value));
        if (!group) continue;
        for (const auto& row : group->rows) found.push_back(row.row_id);
        groups.push_back(std::move(*group));
    }
    if (found.empty()) return groups;
    auto verified = TRY(verified_rows(pool, user_id, found));
    for (auto& group : groups) {
        for (auto& row : group.rows) row.verified = verified.contains(row.row_id);
        group.count = group.rows.size();
    }
    return groups;
}

Result<ReferencingRowsResponse> referencing_rows_for_file(const db::Pool& pool, const Uuid& user_id,
                                                          const std::vector<std::string>& requested_roots,
                                                          const std::string& path) {
    auto roots = TRY(file_access::effective_roots(pool, UserId(user_id), file_access::Access::Read, requested_roots));
    auto canonical = TRY(file_access::resolve_existing(path, roots, "File not found: {}"));

    ReferencingRowsResponse nothing;
    if (!is_front_matter_file(canonical)) return nothing;
    std::error_code error;
    auto status = fs::status(canonical, error);
    if (error)
        return std::unexpected(
            AppError::internal(fmt::format("Cannot stat {}: {}", canonical.string(), error.message())));
    // A directory named like a note, or a pipe or device that could block a
    // read, holds no front matter.
    if (!fs::is_regular_file(status)) return nothing;
    auto size = fs::file_size(canonical, error);
    if (error)
        return std::unexpected(
            AppError::internal(fmt::format("Cannot stat {}: {}", canonical.string(), error.message())));
    if (size > kMaxFrontMatterFileBytes) return std::unexpected(too_large(canonical, size));

    auto text = TRY(read_front_matter_text(canonical));
    auto keys = TRY(get_reference_metadata_keys(pool, user_id));
    auto value = split_front_matter(text, keys);
    if (!value) return nothing;
    return ReferencingRowsResponse{value, TRY(find_referencing_rows(pool, user_id, *value))};
}

}  // namespace orvel_backend::services::referencing_rows_service
