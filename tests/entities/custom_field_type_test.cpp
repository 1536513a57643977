// Custom field types against a real database: the system types that come
// with the schema, what each user sees, duplicate names, and the system types
// staying as they are.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/record_codec.hpp"
#include "db/pool.hpp"
#include "entities/custom_field_type_service.hpp"
#include "support/entity_fixtures.hpp"
#include "support/migrated_database.hpp"

namespace {

using namespace orvel_backend;
using namespace orvel_backend::services::custom_field_type_service;
using models::CreateCustomFieldTypeRequest;
using models::CustomFieldType;
using models::UpdateCustomFieldTypeRequest;
using nlohmann::json;

constexpr std::string_view kUser = support::kDefaultUserId;

const std::vector<std::string> kSystemNames = {"Duration (H:MM:SS)", "Hex Color", "IPv4 Address",
                                               "IPv6 Address",       "ISBN",      "MAC Address",
                                               "US Postal Code"};

std::vector<std::string> names_of(const std::vector<CustomFieldType>& types) {
    std::vector<std::string> names;
    for (const auto& type : types) names.push_back(type.name);
    return names;
}

class CustomFieldTypes : public support::MigratedDatabase {
protected:
    UserId user() const { return UserId(*Uuid::parse(kUser)); }

    UserId new_user() { return UserId(MigratedDatabase::new_user()); }

    CustomFieldType create(UserId owner, std::string name, json rules = nullptr) {
        CreateCustomFieldTypeRequest request{std::move(name), std::nullopt, "text", std::nullopt,
                                             std::nullopt};
        if (!rules.is_null()) request.validation_rules = std::move(rules);
        auto created = create_field_type(pool(), owner, request);
        EXPECT_TRUE(created) << created.error().fmt();
        return created.value_or(CustomFieldType{});
    }

    CustomFieldType system_type(std::string_view name) {
        return get_field_type(
                   pool(),
                   FieldTypeId(*Uuid::parse(
                       value("SELECT type_id FROM custom_field_types WHERE is_system AND name = $1", name))),
                   user())
            .value();
    }
};

TEST_F(CustomFieldTypes, EachUserSeesTheSystemTypesFirstThenOnlyTheirOwnByName) {
    auto stranger = new_user();
    create(user(), "zip plus");
    create(user(), "Account code");
    auto theirs = create(stranger, "Badge number");

    auto mine = list_field_types(pool(), user());
    ASSERT_TRUE(mine) << mine.error().fmt();
    auto expected = kSystemNames;
    expected.insert(expected.end(), {"Account code", "zip plus"});
    EXPECT_EQ(names_of(*mine), expected);
    for (std::size_t index = 0; index < mine->size(); ++index) {
        const auto& type = (*mine)[index];
        bool is_system = index < kSystemNames.size();
        EXPECT_EQ(type.is_system, is_system) << type.name;
        EXPECT_EQ(type.user_id.has_value(), !is_system) << type.name;
    }

    auto stranger_list = list_field_types(pool(), stranger);
    ASSERT_TRUE(stranger_list);
    expected = kSystemNames;
    expected.push_back("Badge number");
    EXPECT_EQ(names_of(*stranger_list), expected);

    // A system type reads for anyone; another user's type reads like a missing one.
    EXPECT_TRUE(get_field_type(pool(), FieldTypeId(system_type("ISBN").type_id), stranger));
    for (const auto& id : {theirs.type_id, Uuid::new_v4()}) {
        auto read = get_field_type(pool(), FieldTypeId(id), user());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), error::ErrorKind::NotFound);
        EXPECT_EQ(read.error().message(), "not found");
    }
}

TEST_F(CustomFieldTypes, TheJsonFormCarriesEveryKeyAndTheDurationNotation) {
    auto duration = system_type("Duration (H:MM:SS)");
    auto written = nlohmann::ordered_json::parse(record::write(duration));
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type_id", "user_id", "name", "description", "base_type",
                                              "validation_rules", "display_config", "is_system", "created_at",
                                              "updated_at"}));
    EXPECT_EQ(written["user_id"], nullptr);
    EXPECT_EQ(written["is_system"], true);
    EXPECT_EQ(written["validation_rules"]["pattern"], "^\\d+:[0-5]\\d:[0-5]\\d$");
    EXPECT_TRUE(std::string(written["created_at"]).ends_with("Z")) << written["created_at"];
}

TEST_F(CustomFieldTypes, CreationStoresEmptyDocumentsAndRefusesANameTheOwnerUses) {
    // A user's type may share a system type's name, once.
    auto isbn = create(user(), "ISBN");
    EXPECT_EQ(isbn.user_id, user().value);
    EXPECT_FALSE(isbn.is_system);
    EXPECT_EQ(isbn.description, std::nullopt);
    EXPECT_EQ(isbn.validation_rules, json::object());
    EXPECT_EQ(isbn.display_config, json::object());
    EXPECT_EQ(isbn.created_at, isbn.updated_at);

    auto again = create_field_type(pool(), user(), {"ISBN", "other", "number", std::nullopt, std::nullopt});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), error::ErrorKind::Conflict) << again.error().fmt();
    EXPECT_EQ(again.error().message(), "A custom field type named \"ISBN\" already exists");

    // Renaming onto a used name is the same conflict and changes nothing.
    auto other = create(user(), "Serial");
    auto renamed =
        update_field_type(pool(), FieldTypeId(other.type_id), user(),
                          {std::string("ISBN"), std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().kind(), error::ErrorKind::Conflict) << renamed.error().fmt();
    EXPECT_EQ(get_field_type(pool(), FieldTypeId(other.type_id), user())->name, "Serial");

    // The name is free for another user.
    create(new_user(), "ISBN");

    // Only the name index makes a conflict: an owner that does not exist stays a database error.
    auto orphan = create_field_type(pool(), UserId(Uuid::new_v4()), {"x", std::nullopt, "text", {}, {}});
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().kind(), error::ErrorKind::Database);
}

TEST_F(CustomFieldTypes, UpdateReplacesOnlyWhatTheRequestCarries) {
    auto type = create(user(), "Ticket", json{{"pattern", "^T-\\d+$"}});
    sql("UPDATE custom_field_types SET description = 'old', created_at = '2020-01-01Z', updated_at = "
        "'2020-01-01Z' "
        "WHERE type_id = $1",
        type.type_id);
    auto before = get_field_type(pool(), FieldTypeId(type.type_id), user()).value();

    auto touched = update_field_type(pool(), FieldTypeId(type.type_id), user(), {});
    ASSERT_TRUE(touched) << touched.error().fmt();
    EXPECT_GT(touched->updated_at, before.updated_at);
    auto unchanged = *touched;
    unchanged.updated_at = before.updated_at;
    EXPECT_EQ(record::write(unchanged), record::write(before));

    auto changed = update_field_type(pool(), FieldTypeId(type.type_id), user(),
                                     {std::string("Ticket id"), std::nullopt, std::string("number"),
                                      json::array({1, 2}), json{{"monospace", true}}});
    ASSERT_TRUE(changed) << changed.error().fmt();
    EXPECT_EQ(changed->name, "Ticket id");
    EXPECT_EQ(changed->description, "old");
    EXPECT_EQ(changed->base_type, "number");
    EXPECT_EQ(changed->validation_rules, json::array({1, 2}));
    EXPECT_EQ(changed->display_config, json({{"monospace", true}}));
    EXPECT_EQ(changed->created_at, before.created_at);

    auto stranger = update_field_type(pool(), FieldTypeId(type.type_id), new_user(), {});
    ASSERT_FALSE(stranger);
    EXPECT_EQ(stranger.error().kind(), error::ErrorKind::NotFound);
}

TEST_F(CustomFieldTypes, SystemTypesCannotBeChangedOrDeleted) {
    for (const auto& name : kSystemNames) {
        auto before = record::write(system_type(name));
        auto id = FieldTypeId(system_type(name).type_id);

        auto updated = update_field_type(
            pool(), id, user(), {std::string("mine"), std::string("d"), std::nullopt, json::object(), {}});
        ASSERT_FALSE(updated) << name;
        EXPECT_EQ(updated.error().kind(), error::ErrorKind::BadRequest) << name;
        EXPECT_EQ(updated.error().message(), "System types cannot be modified") << name;

        auto deleted = delete_field_type(pool(), id, user());
        ASSERT_FALSE(deleted) << name;
        EXPECT_EQ(deleted.error().kind(), error::ErrorKind::BadRequest) << name;
        EXPECT_EQ(deleted.error().message(), "System types cannot be deleted") << name;

        EXPECT_EQ(record::write(system_type(name)), before) << name;
    }
}

TEST_F(CustomFieldTypes, DeleteRemovesOnlyTheOwnersType) {
    auto mine = create(user(), "Mine");
    auto stranger = new_user();

    auto by_stranger = delete_field_type(pool(), FieldTypeId(mine.type_id), stranger);
    ASSERT_FALSE(by_stranger);
    EXPECT_EQ(by_stranger.error().kind(), error::ErrorKind::NotFound);

    ASSERT_TRUE(delete_field_type(pool(), FieldTypeId(mine.type_id), user()));
    EXPECT_EQ(value("SELECT count(*) FROM custom_field_types WHERE type_id = $1", mine.type_id), "0");
    auto twice = delete_field_type(pool(), FieldTypeId(mine.type_id), user());
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().message(), "not found");
}

}  // namespace
