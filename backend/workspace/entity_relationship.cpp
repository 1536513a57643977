#include "workspace/entity_relationship.hpp"

#include <algorithm>
#include <array>

#include "core/record_codec.hpp"

namespace orvel_backend::models {

bool is_relationship_type(std::string_view relationship_type) {
    static constexpr std::array<std::string_view, 3> kShapes = {"one_to_one", "one_to_many", "many_to_many"};
    return std::ranges::find(kShapes, relationship_type) != kShapes.end();
}

// The field tables read best one field per line.
// clang-format off

MORVEX_RECORD_FIELDS(EntityRelationship,
    required("relationship_id", &R::relationship_id),
    required("user_id", &R::user_id),
    required("source_entity_type_id", &R::source_entity_type_id),
    required("target_entity_type_id", &R::target_entity_type_id),
    required("relationship_type", &R::relationship_type),
    required("name", &R::name),
    optional("foreign_key_field", &R::foreign_key_field),
    optional("parent_side", &R::parent_side),
    required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(RowLink,
    required("link_id", &R::link_id),
    required("relationship_id", &R::relationship_id),
    required("source_row_id", &R::source_row_id),
    required("target_row_id", &R::target_row_id),
    required("created_at", &R::created_at))

MORVEX_RECORD_FIELDS(LinkRowsRequest,
    required("source_row_id", &R::source_row_id),
    required("target_row_id", &R::target_row_id))

MORVEX_RECORD_FIELDS(RelationshipLinkCount,
    required("relationship_id", &R::relationship_id),
    required("link_count", &R::link_count))

MORVEX_RECORD_FIELDS(RowLinkCount,
    required("row_id", &R::row_id),
    required("relationship_id", &R::relationship_id),
    required("relationship_name", &R::relationship_name),
    required("link_count", &R::link_count))

MORVEX_RECORD_FIELDS(RowLinkPair,
    required("row_id", &R::row_id),
    required("linked_row_id", &R::linked_row_id),
    required("relationship_id", &R::relationship_id),
    required("relationship_name", &R::relationship_name))

MORVEX_RECORD_FIELDS(BackfillLinksResult,
    required("links_created", &R::links_created))

// clang-format on

}  // namespace orvel_backend::models
