-- Relationships between two entity types of one user, and the links between
-- single rows under them.
CREATE TABLE custom_entity_relationships (
    relationship_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    source_entity_type_id UUID NOT NULL REFERENCES custom_entity_types (entity_type_id) ON DELETE CASCADE,
    target_entity_type_id UUID NOT NULL REFERENCES custom_entity_types (entity_type_id) ON DELETE CASCADE,
    relationship_type TEXT NOT NULL
        CONSTRAINT custom_entity_relationships_relationship_type_check
        CHECK (relationship_type IN ('one_to_one', 'one_to_many', 'many_to_many')),
    -- Not unique, not even per source type.
    name TEXT NOT NULL,
    foreign_key_field TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    -- 'source' or 'target': the parent end of a hierarchy; NULL: no hierarchy.
    parent_side TEXT
);

CREATE INDEX idx_entity_relationships_user ON custom_entity_relationships (user_id);
CREATE INDEX idx_entity_relationships_source ON custom_entity_relationships (source_entity_type_id);
CREATE INDEX idx_entity_relationships_target ON custom_entity_relationships (target_entity_type_id);

-- The row ids name a row of custom_entity_rows or of a type's own table, so
-- they reference nothing: a link outlives its rows and goes with its relationship.
CREATE TABLE custom_entity_row_links (
    link_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    relationship_id UUID NOT NULL
        REFERENCES custom_entity_relationships (relationship_id) ON DELETE CASCADE,
    source_row_id UUID NOT NULL,
    target_row_id UUID NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    -- Link writers insert with ON CONFLICT on exactly these columns.
    UNIQUE (relationship_id, source_row_id, target_row_id)
);

CREATE INDEX idx_entity_row_links_source ON custom_entity_row_links (source_row_id);
CREATE INDEX idx_entity_row_links_target ON custom_entity_row_links (target_row_id);
CREATE INDEX idx_entity_row_links_rel ON custom_entity_row_links (relationship_id);
