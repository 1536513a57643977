#include "entities/synced_table_columns.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "entities/ddl_builder.hpp"

namespace orvel_backend::services::sync_service {

namespace {

constexpr std::array<std::string_view, 7> kSystemColumns{
    "row_id", "source", "user_id", "document", "created_at", "updated_at", "field_metadata"};

}  // namespace

bool is_field_column(const models::FieldDefinition& field) {
    auto column = ddl_builder::sanitize_column_name(field.name);
    return std::find(kSystemColumns.begin(), kSystemColumns.end(), column) == kSystemColumns.end();
}

std::vector<SyncedColumn> synced_field_columns(const std::vector<models::FieldDefinition>& fields) {
    std::vector<SyncedColumn> columns;
    for (const auto& field : fields) {
        if (models::entity_type::is_default_column(field) || !is_field_column(field)) continue;
        columns.push_back(SyncedColumn{field.name, ddl_builder::sanitize_column_name(field.name)});
    }
    return columns;
}

}  // namespace orvel_backend::services::sync_service
