CREATE TABLE workflow_schedules (
    schedule_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    -- workflow_id: references unified_workflows(workflow_id) ON DELETE CASCADE as workflow_schedules_workflow_id_fkey, added with that table
    workflow_id UUID,
    user_id UUID NOT NULL,
    cron_expression TEXT NOT NULL,
    timezone TEXT NOT NULL DEFAULT 'UTC',
    is_active BOOLEAN NOT NULL DEFAULT true,
    require_approval BOOLEAN NOT NULL DEFAULT false,
    last_run_at TIMESTAMPTZ,
    next_run_at TIMESTAMPTZ,
    consecutive_failures INTEGER NOT NULL DEFAULT 0,
    max_consecutive_failures INTEGER NOT NULL DEFAULT 5,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    input_config JSONB NOT NULL DEFAULT '{}',
    run_overrides JSONB,
    -- The claim of a running firing: an opaque token, so deliberately no reference.
    currently_running_run_id UUID,
    first_run_at TIMESTAMPTZ,
    model_id_override TEXT,
    end_of_run_row_updates_override JSONB,
    name TEXT NOT NULL,
    expected_duration_seconds INTEGER,
    -- connector_id: references api_connectors(connector_id) ON DELETE CASCADE, added with that table
    connector_id UUID,
    connector_kind TEXT,
    CONSTRAINT workflow_schedules_one_target
        CHECK ((workflow_id IS NOT NULL) <> (connector_id IS NOT NULL)),
    CONSTRAINT workflow_schedules_expected_duration_seconds_check
        CHECK (expected_duration_seconds IS NULL OR expected_duration_seconds > 0)
);

CREATE INDEX idx_schedules_next_run ON workflow_schedules (next_run_at) WHERE is_active = true;
-- The runner's scan for due schedules that nobody is firing.
CREATE INDEX idx_schedules_due_idle ON workflow_schedules (next_run_at)
    WHERE is_active = true AND currently_running_run_id IS NULL;
CREATE INDEX idx_schedules_workflow ON workflow_schedules (workflow_id);
CREATE INDEX idx_schedules_user ON workflow_schedules (user_id);
CREATE INDEX idx_schedules_connector ON workflow_schedules (connector_id);

-- Deleting a schedule keeps its runs.
ALTER TABLE unified_workflow_runs
    ADD CONSTRAINT unified_workflow_runs_schedule_id_fkey
    FOREIGN KEY (schedule_id) REFERENCES workflow_schedules (schedule_id) ON DELETE SET NULL;
