-- Each user's agent defaults, one optional row per user. The references to
-- tool presets and personas are added by the migrations that create those
-- tables.
CREATE TABLE IF NOT EXISTS user_agent_defaults (
    user_id UUID PRIMARY KEY,
    default_enabled_tools TEXT[] NOT NULL DEFAULT '{}',
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    default_next_turn_n INTEGER NOT NULL DEFAULT 5,
    default_preset_id UUID,
    default_fs_roots TEXT[],
    default_persona_id UUID,
    command_allowlist TEXT[] NOT NULL DEFAULT '{}',
    project_roots TEXT[] NOT NULL DEFAULT '{}',
    agent_shell TEXT,
    command_denylist TEXT[] NOT NULL DEFAULT '{}',
    CONSTRAINT user_agent_defaults_default_next_turn_n_check
        CHECK (default_next_turn_n >= 0 AND default_next_turn_n <= 1000)
);
