-- Who made a relationship: 'field' when it mirrors a reference field of its
-- source type and is kept in step with that field, 'user' when someone made it
-- through the relationship routes. Keeping a type's relationships in step with
-- its fields touches only the 'field' ones: a 'user' relationship and the row
-- links under it survive every change of the type's fields.
ALTER TABLE custom_entity_relationships
    ADD COLUMN origin TEXT NOT NULL DEFAULT 'user'
        CONSTRAINT custom_entity_relationships_origin_check CHECK (origin IN ('user', 'field'));
