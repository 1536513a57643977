-- Every gated LLM or embedding workload, queued, running or finished. Rows are
-- never deleted by the running system: finished ones are the history.
CREATE TABLE processes (
    process_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    kind TEXT NOT NULL
        CONSTRAINT processes_kind_check CHECK (kind IN (
            'conversation', 'workflow_run', 'transform', 'rag_indexing',
            'smart_ingest', 'extract', 'spatial_indexing')),
    status TEXT NOT NULL DEFAULT 'queued'
        CONSTRAINT processes_status_check CHECK (status IN (
            'queued', 'running', 'paused', 'stopping', 'delegating', 'done', 'failed')),
    object_id UUID,
    label TEXT NOT NULL,
    priority INTEGER NOT NULL DEFAULT 10,
    model_type TEXT NOT NULL DEFAULT 'llm'
        CONSTRAINT processes_model_type_check CHECK (model_type IN ('llm', 'embedding')),
    model_name TEXT,
    enqueued_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    started_at TIMESTAMPTZ,
    stopped_at TIMESTAMPTZ,
    error TEXT,
    detail JSONB
);

-- The gate's pick of the next queued workload, proportional to the queue, not the history.
CREATE INDEX processes_next_queued ON processes (priority, enqueued_at) WHERE status = 'queued';
-- A user's process list: everything unfinished plus what stopped recently.
CREATE INDEX processes_active_and_recent ON processes (user_id, stopped_at DESC NULLS LAST)
    WHERE status NOT IN ('done', 'failed') OR stopped_at IS NOT NULL;

-- The gate's settings: exactly one row, id 1, only ever updated.
CREATE TABLE process_gate_settings (
    id INTEGER PRIMARY KEY DEFAULT 1
        CONSTRAINT process_gate_settings_id_check CHECK (id = 1),
    concurrency_limit INTEGER NOT NULL DEFAULT 1
        CONSTRAINT process_gate_settings_concurrency_limit_check CHECK (concurrency_limit >= 1),
    priority_enabled BOOLEAN NOT NULL DEFAULT TRUE,
    history_ttl_minutes INTEGER NOT NULL DEFAULT 30
        CONSTRAINT process_gate_settings_history_ttl_minutes_check CHECK (history_ttl_minutes >= 1),
    default_row_concurrency JSONB NOT NULL DEFAULT '{"kind":"sequential"}'::jsonb
);

INSERT INTO process_gate_settings DEFAULT VALUES;

-- A run outlives the process that held its gate slot.
ALTER TABLE unified_workflow_runs
    ADD CONSTRAINT unified_workflow_runs_process_id_fkey
    FOREIGN KEY (process_id) REFERENCES processes (process_id) ON DELETE SET NULL;
