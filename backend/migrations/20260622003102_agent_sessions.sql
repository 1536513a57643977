-- One row per conversation with the agent. Everything else of a conversation
-- hangs off session_id; the system archives conversations and never deletes
-- them. Token totals are 64-bit so that long-lived sessions keep counting.
CREATE TABLE agent_sessions (
    session_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    entry_point TEXT NOT NULL DEFAULT 'freeform',
    entry_point_id UUID,
    title TEXT,
    status TEXT NOT NULL DEFAULT 'active',
    input_entity_type_ids UUID[] NOT NULL DEFAULT '{}',
    output_entity_type_ids UUID[] NOT NULL DEFAULT '{}',
    input_row_ids UUID[],
    path_id UUID,
    model TEXT NOT NULL,
    system_prompt TEXT NOT NULL,
    total_input_tokens BIGINT NOT NULL DEFAULT 0,
    total_output_tokens BIGINT NOT NULL DEFAULT 0,
    extracted_workflow_id UUID,
    capture_snapshots BOOLEAN NOT NULL DEFAULT TRUE,
    pre_summary_text TEXT,
    pre_summary_anchor_message_id UUID,
    pre_summary_generated_at TIMESTAMPTZ,
    user_summary_text TEXT,
    user_summary_updated_at TIMESTAMPTZ,
    final_summary_mode TEXT NOT NULL DEFAULT 'merged'
        CONSTRAINT agent_sessions_final_summary_mode_check
            CHECK (final_summary_mode IN ('pre', 'user', 'merged', 'manual')),
    final_summary_manual_text TEXT,
    next_turn_default_n INTEGER NOT NULL DEFAULT 5
        CONSTRAINT agent_sessions_next_turn_default_n_check
            CHECK (next_turn_default_n >= 0 AND next_turn_default_n <= 1000),
    next_turn_include_summary BOOLEAN NOT NULL DEFAULT TRUE,
    next_turn_include_pre_cut_messages BOOLEAN NOT NULL DEFAULT FALSE,
    enabled_tools TEXT[],
    active_mcp_servers UUID[] NOT NULL DEFAULT '{}',
    preset_id UUID REFERENCES tool_presets (preset_id) ON DELETE SET NULL,
    persona_id UUID REFERENCES personas (persona_id) ON DELETE SET NULL,
    input_files TEXT[] NOT NULL DEFAULT '{}',
    input_folders TEXT[] NOT NULL DEFAULT '{}',
    scope_to_orvel BOOLEAN NOT NULL DEFAULT FALSE,
    write_files TEXT[] NOT NULL DEFAULT '{}',
    write_folders TEXT[] NOT NULL DEFAULT '{}',
    primary_folder TEXT,
    provider_kind TEXT,
    cloud_provider TEXT,
    local_provider_id UUID REFERENCES user_local_providers (id) ON DELETE SET NULL,
    parent_session_id UUID REFERENCES agent_sessions (session_id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    completed_at TIMESTAMPTZ,
    title_tsv tsvector GENERATED ALWAYS AS (to_tsvector('simple', coalesce(title, ''))) STORED,
    -- A "local" session loses its provider id when the provider is deleted and
    -- then fails at send instead of silently falling back to the global one.
    CONSTRAINT agent_sessions_provider_snapshot_shape CHECK (
        provider_kind IS NULL
        OR (provider_kind = 'cloud' AND cloud_provider IS NOT NULL AND local_provider_id IS NULL)
        OR (provider_kind = 'local' AND cloud_provider IS NULL))
);
CREATE INDEX idx_agent_sessions_entry_point ON agent_sessions (user_id, entry_point, entry_point_id)
    WHERE status != 'archived';
CREATE INDEX idx_agent_sessions_user ON agent_sessions (user_id, created_at DESC);
CREATE INDEX idx_agent_sessions_title_tsv ON agent_sessions USING GIN (title_tsv);
CREATE INDEX agent_sessions_preset_id_idx ON agent_sessions (preset_id) WHERE preset_id IS NOT NULL;
CREATE INDEX agent_sessions_persona_id_idx ON agent_sessions (persona_id) WHERE persona_id IS NOT NULL;
CREATE INDEX agent_sessions_local_provider_id_idx ON agent_sessions (local_provider_id)
    WHERE local_provider_id IS NOT NULL;
CREATE INDEX agent_sessions_parent_idx ON agent_sessions (parent_session_id)
    WHERE parent_session_id IS NOT NULL;

-- The spoken text of a message: its text blocks joined by one space. Tool
-- traffic and thinking never reach conversation search.
CREATE FUNCTION agent_message_searchable_text(content JSONB) RETURNS TEXT
LANGUAGE SQL IMMUTABLE PARALLEL SAFE AS $$
    SELECT string_agg(block ->> 'text', ' ' ORDER BY position)
    FROM jsonb_array_elements(content) WITH ORDINALITY AS blocks(block, position)
    WHERE block ->> 'type' = 'text' AND block ->> 'text' IS NOT NULL
$$;

-- The transcript of a conversation. A save that may be repeated (the user's
-- message saved before the turn and again after it) carries an idempotency
-- key: the first save's row is kept and returned. Saves without a key are
-- always stored, so the same text sent twice on purpose is two messages.
CREATE TABLE agent_messages (
    message_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    session_id UUID NOT NULL REFERENCES agent_sessions (session_id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content JSONB NOT NULL
        CONSTRAINT agent_messages_content_is_array CHECK (jsonb_typeof(content) = 'array'),
    tool_calls JSONB,
    pending_change_ids UUID[],
    input_tokens INTEGER,
    output_tokens INTEGER,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    content_tsv tsvector GENERATED ALWAYS AS
        (to_tsvector('simple', coalesce(agent_message_searchable_text(content), ''))) STORED,
    is_interjection BOOLEAN NOT NULL DEFAULT FALSE,
    delivered_iteration INTEGER,
    seq BIGINT,
    idempotency_key TEXT
);
CREATE INDEX idx_agent_messages_session ON agent_messages (session_id, created_at ASC);
-- Stamping runs under a lock on the session row; the index makes a duplicate
-- an error instead of a silently misordered transcript.
CREATE UNIQUE INDEX agent_messages_session_seq_idx ON agent_messages (session_id, seq ASC)
    WHERE seq IS NOT NULL;
CREATE UNIQUE INDEX agent_messages_idempotency_key_idx ON agent_messages (session_id, idempotency_key)
    WHERE idempotency_key IS NOT NULL;
CREATE INDEX agent_messages_pending_interjections_idx ON agent_messages (session_id, created_at ASC)
    WHERE is_interjection AND delivered_iteration IS NULL;
CREATE INDEX idx_agent_messages_content_tsv ON agent_messages USING GIN (content_tsv);

ALTER TABLE agent_sessions
    ADD CONSTRAINT agent_sessions_pre_summary_anchor_message_id_fkey
        FOREIGN KEY (pre_summary_anchor_message_id) REFERENCES agent_messages (message_id)
        ON DELETE SET NULL;

-- The user's explicit per-message choice for the next turn's input; sparse.
CREATE TABLE agent_message_overrides (
    session_id UUID NOT NULL REFERENCES agent_sessions (session_id) ON DELETE CASCADE,
    message_id UUID NOT NULL REFERENCES agent_messages (message_id) ON DELETE CASCADE,
    included BOOLEAN NOT NULL,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (session_id, message_id)
);

-- One row per recorded action of a conversation. Appends number the steps
-- under a lock on the session row; the unique index keeps two writers from
-- ever sharing a number.
CREATE TABLE agent_steps (
    step_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    session_id UUID NOT NULL REFERENCES agent_sessions (session_id) ON DELETE CASCADE,
    step_order INTEGER NOT NULL,
    step_type TEXT NOT NULL,
    tool_name TEXT,
    tool_input JSONB,
    tool_output JSONB,
    tool_use_id TEXT,
    content TEXT,
    was_approved BOOLEAN,
    was_edited BOOLEAN DEFAULT FALSE,
    original_tool_input JSONB,
    duration_ms INTEGER,
    input_tokens INTEGER,
    output_tokens INTEGER,
    pending_change_ids UUID[],
    pinned_references JSONB,
    stop_reason TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX idx_agent_steps_session ON agent_steps (session_id, step_order ASC);
CREATE INDEX idx_agent_steps_tool_use_id ON agent_steps (session_id, tool_use_id)
    WHERE tool_use_id IS NOT NULL;

-- What the model was shown at each iteration. Tool definitions are stored in
-- full only when their schema hash changes within the conversation.
CREATE TABLE agent_iteration_snapshots (
    snapshot_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    session_id UUID NOT NULL REFERENCES agent_sessions (session_id) ON DELETE CASCADE,
    turn_id UUID NOT NULL,
    iteration INTEGER NOT NULL,
    captured_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    system_prompt TEXT NOT NULL,
    messages JSONB NOT NULL,
    tools_digest JSONB NOT NULL,
    tools_full JSONB,
    cache_checkpoint_index INTEGER,
    within_turn_cache_index INTEGER,
    model TEXT NOT NULL,
    est_system_tokens INTEGER NOT NULL,
    est_tools_tokens INTEGER NOT NULL,
    est_messages_tokens INTEGER NOT NULL,
    est_total_tokens INTEGER NOT NULL,
    collapsed_blocks INTEGER NOT NULL DEFAULT 0,
    collapsed_chars INTEGER NOT NULL DEFAULT 0,
    actual_input_tokens INTEGER,
    actual_output_tokens INTEGER,
    actual_cache_creation_tokens INTEGER,
    actual_cache_read_tokens INTEGER,
    stop_reason TEXT,
    completed_at TIMESTAMPTZ,
    capture_version SMALLINT NOT NULL DEFAULT 1
);
CREATE INDEX idx_iter_snap_session_captured ON agent_iteration_snapshots (session_id, captured_at);
CREATE UNIQUE INDEX idx_iter_snap_session_turn_iter
    ON agent_iteration_snapshots (session_id, turn_id, iteration);
