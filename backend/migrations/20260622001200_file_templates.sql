-- A user's skeletons of documents: a named body of structure that the agent
-- follows when it writes a file, with the extension it is meant for.
CREATE TABLE IF NOT EXISTS file_templates (
    template_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    body TEXT NOT NULL,
    -- Free text, stored as given ("md" and ".md" alike).
    file_extension TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS idx_file_templates_user ON file_templates (user_id);

CREATE TRIGGER set_file_templates_updated_at
    BEFORE UPDATE ON file_templates
    FOR EACH ROW EXECUTE FUNCTION trigger_set_updated_at();
