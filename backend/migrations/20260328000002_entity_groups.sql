-- Named groups of one user's entity types. A type belongs to at most one group
-- through custom_entity_types.group_id; deleting a group keeps its types.
CREATE TABLE entity_groups (
    group_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT,
    -- source_blueprint_id: references orchestration_blueprints(blueprint_id) ON DELETE SET NULL, added with that table
    source_blueprint_id UUID,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

ALTER TABLE custom_entity_types
    ADD CONSTRAINT custom_entity_types_group_id_fkey
    FOREIGN KEY (group_id) REFERENCES entity_groups (group_id) ON DELETE SET NULL;
