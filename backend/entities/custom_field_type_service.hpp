#pragma once

// Custom field types: the user's own and the system types that come with the
// schema. Every read finds a type only when it is the caller's or a system
// type, so another user's type reads exactly like a missing one. System types
// are never changed or deleted here. The two JSON documents are stored and
// handed back as given, never interpreted.

#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/uuid.hpp"
#include "entities/custom_field_type.hpp"
#include "entities/entity_type_service.hpp"

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::custom_field_type_service {

using entity_type_service::UserId;

inline constexpr std::string_view kNotFoundMessage = "not found";
inline constexpr std::string_view kSystemTypeModifiedMessage = "System types cannot be modified";
inline constexpr std::string_view kSystemTypeDeletedMessage = "System types cannot be deleted";

// The id of a custom field type, apart from the caller's.
struct FieldTypeId {
    explicit FieldTypeId(const Uuid& id) : value(id) {}
    Uuid value;
};

// The system types first, then the user's own, each group by name.
Result<std::vector<models::CustomFieldType>> list_field_types(const db::Pool& pool, UserId user);

// The type when it is the user's or a system type; NotFound "not found"
// otherwise.
Result<models::CustomFieldType> get_field_type(const db::Pool& pool, FieldTypeId type, UserId user);

// Stores a new type of the user; absent rules or display hints are stored as
// {}. A body that fails models::validate (a base_type that is no field type,
// a NUL in any text) is BadRequest; a name the user already gave another type
// is Conflict.
Result<models::CustomFieldType> create_field_type(const db::Pool& pool, UserId user,
                                                  const models::CreateCustomFieldTypeRequest& request);

// Replaces the members the request carries and moves updated_at, also for an
// empty request. A body that fails models::validate is BadRequest, as is a
// system type (kSystemTypeModifiedMessage); a
// name the user already gave another type is Conflict.
Result<models::CustomFieldType> update_field_type(const db::Pool& pool, FieldTypeId type, UserId user,
                                                  const models::UpdateCustomFieldTypeRequest& request);

// Deletes the user's type. Field definitions that name it keep the id. A
// system type is BadRequest kSystemTypeDeletedMessage.
Result<void> delete_field_type(const db::Pool& pool, FieldTypeId type, UserId user);

}  // namespace orvel_backend::services::custom_field_type_service
