-- The shared row storage: every field value of a row in one JSON object keyed
-- by field name. Only types without a table of their own keep rows here (rows
-- from before native tables); a native row never has a counterpart in this
-- table, so tables that hold row ids must not reference it.
CREATE TABLE custom_entity_rows (
    row_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    entity_type_id UUID NOT NULL REFERENCES custom_entity_types (entity_type_id) ON DELETE CASCADE,
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    data JSONB NOT NULL DEFAULT '{}'::jsonb,
    -- Free text naming the origin ('user', 'agent', 'seed', ...); readers treat it as opaque.
    source TEXT NOT NULL DEFAULT 'user',
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    -- Who last set each field, keyed by field name.
    field_metadata JSONB NOT NULL DEFAULT '{}',
    -- A Markdown document attached to the row.
    document TEXT
);

CREATE TRIGGER set_custom_entity_rows_updated_at
    BEFORE UPDATE ON custom_entity_rows
    FOR EACH ROW EXECUTE FUNCTION trigger_set_updated_at();
