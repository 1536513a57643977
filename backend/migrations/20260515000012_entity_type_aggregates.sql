-- Named row filters of one entity type, per user.
CREATE TABLE entity_type_aggregates (
    aggregate_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    entity_type_id UUID NOT NULL REFERENCES custom_entity_types (entity_type_id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    -- A filter tree; NULL selects every row.
    filter_expr JSONB,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    -- Names are unique per user: another user can neither take nor reveal a
    -- name through a type id they happen to know.
    UNIQUE (user_id, entity_type_id, name)
);

CREATE INDEX entity_type_aggregates_user_idx ON entity_type_aggregates (user_id);
CREATE INDEX entity_type_aggregates_type_idx ON entity_type_aggregates (entity_type_id);
