-- Entity types: one user's own data schemas. The field definitions are one JSON
-- array; the database knows nothing of the field names inside it, nor inside
-- the name lists, the geo field and the validity window: the services check
-- them when they write them. Names are not unique, not even per user.
CREATE TABLE custom_entity_types (
    entity_type_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    field_definitions JSONB NOT NULL DEFAULT '[]'::jsonb,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    -- group_id: references entity_groups(group_id) ON DELETE SET NULL, added with that table
    group_id UUID,
    mcp_prompt_entity_template TEXT,
    mcp_prompt_row_template TEXT,
    mcp_response_fields TEXT[],
    -- 'board' or 'table'; NULL follows the global view setting.
    default_view_mode VARCHAR(20) DEFAULT NULL,
    -- The type's own row table, 'et_' and 8 hex digits; NULL keeps the rows as
    -- JSON documents in custom_entity_rows.
    table_name TEXT,
    match_key_fields TEXT[],
    primary_geo_field TEXT,
    validity_window JSONB
);

CREATE TRIGGER set_custom_entity_types_updated_at
    BEFORE UPDATE ON custom_entity_types
    FOR EACH ROW EXECUTE FUNCTION trigger_set_updated_at();
