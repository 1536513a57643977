-- A user's reusable prompt with its entity contract: the types whose rows it
-- reads, the type its output rows go to, and fixed output field values.
CREATE TABLE prompt_templates (
    template_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    prompt_text TEXT NOT NULL,
    -- Entity type ids as UUID text; unguarded, ids of deleted types stay.
    input_entity_type_ids JSONB NOT NULL DEFAULT '[]'::jsonb,
    output_entity_type_id UUID REFERENCES custom_entity_types (entity_type_id) ON DELETE SET NULL,
    output_field_mappings JSONB NOT NULL DEFAULT '[]'::jsonb,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TRIGGER set_prompt_templates_updated_at
    BEFORE UPDATE ON prompt_templates
    FOR EACH ROW EXECUTE FUNCTION trigger_set_updated_at();
