-- Per user and entity type: the summary functions under each column of the
-- table view, e.g. {"portfolio_value": ["sum", "avg"], "shares_held": ["sum"]}.
-- Stored here so that the agent computes the summaries the user sees.
CREATE TABLE entity_type_view_settings (
    entity_type_id UUID NOT NULL REFERENCES custom_entity_types (entity_type_id) ON DELETE CASCADE,
    user_id UUID NOT NULL,
    column_reducers JSONB NOT NULL DEFAULT '{}'::jsonb,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (entity_type_id, user_id)
);
