#pragma once

// Relationships between two entity types of one user, the links between
// single rows under them, and the bodies and answers of their requests (the
// body that creates a relationship is in entities/definition_requests.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/uuid.hpp"
#include "entities/entity_row.hpp"

namespace orvel_backend::models {

// The three shapes a relationship may have.
bool is_relationship_type(std::string_view relationship_type);
inline constexpr std::string_view kRelationshipTypeMessage =
    "relationship_type must be 'one_to_one', 'one_to_many', or 'many_to_many'";

// Written with its keys in this order, absent values as null.
struct EntityRelationship {
    Uuid relationship_id;
    Uuid user_id;
    Uuid source_entity_type_id;
    Uuid target_entity_type_id;
    std::string relationship_type;
    std::string name;
    std::optional<std::string> foreign_key_field;
    // "source" or "target": the parent end of a hierarchy; none: no hierarchy.
    std::optional<std::string> parent_side;
    UtcTime created_at{};
};
MORVEX_RECORD(EntityRelationship);

struct RowLink {
    Uuid link_id;
    Uuid relationship_id;
    Uuid source_row_id;
    Uuid target_row_id;
    UtcTime created_at{};
};
MORVEX_RECORD(RowLink);

struct LinkRowsRequest {
    Uuid source_row_id;
    Uuid target_row_id;
};
MORVEX_RECORD(LinkRowsRequest);

struct RelationshipLinkCount {
    Uuid relationship_id;
    std::int64_t link_count = 0;
};
MORVEX_RECORD(RelationshipLinkCount);

// Link ends of one row of a type under one relationship: a link between two
// rows of the type counts once for each, a link of a row to itself twice.
struct RowLinkCount {
    Uuid row_id;
    Uuid relationship_id;
    std::string relationship_name;
    std::int64_t link_count = 0;
};
MORVEX_RECORD(RowLinkCount);

// One row of a type and the row at the other end of one of its links.
struct RowLinkPair {
    Uuid row_id;
    Uuid linked_row_id;
    Uuid relationship_id;
    std::string relationship_name;
};
MORVEX_RECORD(RowLinkPair);

struct BackfillLinksResult {
    std::uint64_t links_created = 0;
};
MORVEX_RECORD(BackfillLinksResult);

}  // namespace orvel_backend::models
