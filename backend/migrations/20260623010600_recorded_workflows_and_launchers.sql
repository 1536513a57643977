-- Recorded workflows: the tool calls and prompts of a past conversation,
-- kept per user so the same sequence can be run again over other rows.
-- Archiving hides a workflow from the list; nothing deletes one.
CREATE TABLE agent_workflows (
    workflow_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    name TEXT NOT NULL,
    description TEXT,
    input_entity_type_id UUID,
    output_entity_type_id UUID,
    source_session_id UUID REFERENCES agent_sessions (session_id) ON DELETE SET NULL,
    steps JSONB NOT NULL DEFAULT '[]',
    require_approval BOOLEAN NOT NULL DEFAULT TRUE,
    status TEXT NOT NULL DEFAULT 'active',
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE INDEX idx_agent_workflows_user ON agent_workflows (user_id, status, created_at DESC);

-- Chains: the editable recipes a recorded workflow can be promoted into.
-- Their steps are added by the user afterwards.
CREATE TABLE workflows (
    workflow_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT,
    derived_from_session_id UUID REFERENCES agent_sessions (session_id) ON DELETE SET NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE INDEX workflows_user_idx ON workflows (user_id);
CREATE INDEX workflows_derived_from_session_idx ON workflows (derived_from_session_id)
    WHERE derived_from_session_id IS NOT NULL;
CREATE TRIGGER set_workflows_updated_at
    BEFORE UPDATE ON workflows
    FOR EACH ROW EXECUTE FUNCTION trigger_set_updated_at();

-- A user's saved starting configurations for conversations. The persona is
-- required: a launcher without an identity would start nothing meaningful,
-- so deleting a persona takes its launchers with it.
CREATE TABLE launchers (
    launcher_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    name TEXT NOT NULL,
    persona_id UUID NOT NULL REFERENCES personas (persona_id) ON DELETE CASCADE,
    tool_preset_id UUID REFERENCES tool_presets (preset_id) ON DELETE SET NULL,
    input_folders TEXT[] NOT NULL DEFAULT '{}',
    scope_to_paths BOOLEAN NOT NULL DEFAULT FALSE,
    write_folders TEXT[] NOT NULL DEFAULT '{}',
    default_model TEXT,
    default_provider_kind TEXT,
    default_cloud_provider TEXT,
    default_local_provider_id UUID REFERENCES user_local_providers (id) ON DELETE SET NULL,
    added_skills UUID[] NOT NULL DEFAULT '{}',
    is_built_in BOOLEAN NOT NULL DEFAULT FALSE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT launchers_user_id_name_key UNIQUE (user_id, name)
);
CREATE INDEX launchers_user_idx ON launchers (user_id);

-- What a launcher is meant for: entity types and entity-type groups.
CREATE TABLE launcher_subjects (
    launcher_id UUID NOT NULL REFERENCES launchers (launcher_id) ON DELETE CASCADE,
    scope_kind TEXT NOT NULL CHECK (scope_kind IN ('entity_type', 'group')),
    scope_id UUID NOT NULL,
    is_default BOOLEAN NOT NULL DEFAULT FALSE,
    PRIMARY KEY (launcher_id, scope_kind, scope_id)
);
