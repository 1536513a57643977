// The fields that sync writes into a native table's columns: system column
// names never reach the filter unsanitised, default columns are left out,
// and the order of the definitions is kept.

#include "entities/synced_table_columns.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using orvel_backend::models::FieldDefinition;
using orvel_backend::services::sync_service::is_field_column;
using orvel_backend::services::sync_service::synced_field_columns;
using orvel_backend::services::sync_service::SyncedColumn;

FieldDefinition field(std::string name, std::optional<bool> default_column = std::nullopt) {
    FieldDefinition definition;
    definition.name = std::move(name);
    definition.default_column = default_column;
    return definition;
}

TEST(SyncedTableColumns, NamesNearSystemColumnsGetTheirTableColumns) {
    struct Case {
        const char* name;
        const char* column;
    };
    for (auto [name, column] : std::initializer_list<Case>{{"Source", "f_source"},
                                                           {"row_id", "f_row_id"},
                                                           {"Created At", "f_created_at"},
                                                           {"field-metadata", "f_field_metadata"},
                                                           {"USER_ID", "f_user_id"},
                                                           {"documents", "documents"},
                                                           {"2nd place", "f_2nd_place"},
                                                           {"Größe", "größe"}}) {
        EXPECT_TRUE(is_field_column(field(name))) << name;
        EXPECT_EQ(synced_field_columns({field(name)}), (std::vector<SyncedColumn>{{name, column}})) << name;
    }
}

TEST(SyncedTableColumns, DefaultColumnsAreLeftOutAndOrderIsKept) {
    EXPECT_TRUE(synced_field_columns({}).empty());
    EXPECT_TRUE(synced_field_columns({field("title", true), field("body", true)}).empty());
    auto columns = synced_field_columns({field("Zeta"), field("title", true), field("Alpha", false),
                                         field("source"), field("Mid", std::nullopt)});
    EXPECT_EQ(columns, (std::vector<SyncedColumn>{
                           {"Zeta", "zeta"}, {"Alpha", "alpha"}, {"source", "f_source"}, {"Mid", "mid"}}));
}

}  // namespace
