-- 'pending' is only the column default: runners insert 'running'.
-- 'skipped_no_matches' records a scheduled tick whose row query matched nothing.
CREATE TYPE workflow_run_status AS ENUM (
    'pending', 'running', 'completed', 'failed', 'cancelled', 'skipped_no_matches'
);

CREATE TABLE unified_workflow_runs (
    run_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    -- workflow_id: references unified_workflows(workflow_id) ON DELETE CASCADE, added with that table
    workflow_id UUID NOT NULL,
    user_id UUID NOT NULL,
    status workflow_run_status NOT NULL DEFAULT 'pending',
    execution_mode TEXT NOT NULL,
    session_ids UUID[] DEFAULT '{}',
    total_rows_created INT NOT NULL DEFAULT 0,
    started_at TIMESTAMPTZ,
    completed_at TIMESTAMPTZ,
    error_message TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    -- tag_match_state_id: references tag_match_state(id) ON DELETE SET NULL, added with that table
    tag_match_state_id UUID,
    -- batch_id: references workflow_run_batches(batch_id) ON DELETE SET NULL, added with that table
    batch_id UUID,
    input_file_path TEXT,
    -- schedule_id: its reference comes with workflow_schedules
    schedule_id UUID,
    scheduled_query_spec JSONB,
    scheduled_resolved_row_ids JSONB,
    -- process_id: its reference comes with processes
    process_id UUID,
    outcome_failed BOOLEAN,
    outcome_evaluated_at TIMESTAMPTZ,
    validators_total INT NOT NULL DEFAULT 0,
    validators_passed INT NOT NULL DEFAULT 0,
    outcome_source TEXT NOT NULL DEFAULT 'auto'
        CONSTRAINT unified_workflow_runs_outcome_source_check CHECK (outcome_source IN ('auto', 'manual'))
);

CREATE INDEX idx_unified_workflow_runs_workflow ON unified_workflow_runs (workflow_id);
CREATE INDEX idx_unified_workflow_runs_outcome ON unified_workflow_runs (workflow_id, outcome_failed)
    WHERE outcome_failed IS NOT NULL;
CREATE INDEX idx_unified_workflow_runs_tag_match_state ON unified_workflow_runs (tag_match_state_id)
    WHERE tag_match_state_id IS NOT NULL;
CREATE INDEX idx_unified_workflow_runs_batch ON unified_workflow_runs (batch_id)
    WHERE batch_id IS NOT NULL;
CREATE INDEX idx_unified_runs_schedule ON unified_workflow_runs (schedule_id)
    WHERE schedule_id IS NOT NULL;
CREATE INDEX idx_unified_workflow_runs_process ON unified_workflow_runs (process_id)
    WHERE process_id IS NOT NULL;
