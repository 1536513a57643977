-- A user's named selections of agent tools. Conversations, personas and the
-- agent defaults point at a preset only as a label, so deleting one clears
-- those pointers and never the tool lists they seeded.
CREATE TABLE IF NOT EXISTS tool_presets (
    preset_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    name TEXT NOT NULL,
    included_categories TEXT[] NOT NULL DEFAULT '{}',
    also_include TEXT[] NOT NULL DEFAULT '{}',
    also_exclude TEXT[] NOT NULL DEFAULT '{}',
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    mcp_servers UUID[] NOT NULL DEFAULT '{}',
    is_built_in BOOLEAN NOT NULL DEFAULT FALSE,
    CONSTRAINT tool_presets_user_id_name_key UNIQUE (user_id, name)
);
CREATE INDEX IF NOT EXISTS tool_presets_user_idx ON tool_presets (user_id);

-- The agent's identities: a system prompt with its preset and default skills.
CREATE TABLE IF NOT EXISTS personas (
    persona_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    name TEXT NOT NULL,
    system_prompt TEXT NOT NULL,
    tool_preset_id UUID REFERENCES tool_presets (preset_id) ON DELETE SET NULL,
    default_skills UUID[] NOT NULL DEFAULT '{}',
    is_built_in BOOLEAN NOT NULL DEFAULT FALSE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    description TEXT NOT NULL DEFAULT '',
    CONSTRAINT personas_user_id_name_key UNIQUE (user_id, name)
);
CREATE INDEX IF NOT EXISTS personas_user_idx ON personas (user_id);
-- The seeding of the built-in persona relies on this to create it once under
-- concurrent first reads.
CREATE UNIQUE INDEX IF NOT EXISTS personas_one_builtin_per_user_idx
    ON personas (user_id) WHERE is_built_in = TRUE;

-- The agent defaults were created before these tables; their pointers get
-- their foreign keys now. Values that name nothing are cleared first, as a
-- later delete of the preset or persona would have done.
UPDATE user_agent_defaults SET default_preset_id = NULL
    WHERE default_preset_id IS NOT NULL
      AND NOT EXISTS (SELECT 1 FROM tool_presets p WHERE p.preset_id = default_preset_id);
UPDATE user_agent_defaults SET default_persona_id = NULL
    WHERE default_persona_id IS NOT NULL
      AND NOT EXISTS (SELECT 1 FROM personas p WHERE p.persona_id = default_persona_id);
ALTER TABLE user_agent_defaults
    ADD CONSTRAINT user_agent_defaults_default_preset_id_fkey
        FOREIGN KEY (default_preset_id) REFERENCES tool_presets (preset_id) ON DELETE SET NULL,
    ADD CONSTRAINT user_agent_defaults_default_persona_id_fkey
        FOREIGN KEY (default_persona_id) REFERENCES personas (persona_id) ON DELETE SET NULL;
