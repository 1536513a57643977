-- Row and schema changes proposed by the agent, transforms, workflows and
-- extraction, waiting for their owner's approval.
CREATE TABLE pending_entity_changes (
    change_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    entity_type_id UUID NOT NULL REFERENCES custom_entity_types (entity_type_id) ON DELETE CASCADE,
    -- No reference: rows of types with their own table are not in custom_entity_rows.
    entity_row_id UUID,
    change_type TEXT NOT NULL
        CONSTRAINT pending_entity_changes_change_type_check
        CHECK (change_type IN ('create', 'update', 'delete', 'add_column', 'rename_column')),
    proposed_values JSONB,
    field_confidence JSONB,
    source_type TEXT NOT NULL
        CONSTRAINT pending_entity_changes_source_type_check
        CHECK (source_type IN ('agent', 'template', 'workflow', 'ingest', 'extraction')),
    source_id UUID,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected')),
    reviewed_by UUID REFERENCES users (user_id),
    reviewed_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    triggering_tool_call_id TEXT
);

COMMENT ON COLUMN pending_entity_changes.triggering_tool_call_id IS
    'LLM tool_use_id of the tool call that produced this pending change. NULL for non-agent sources. Paired with source_id (= session_id) to deep-link from /review to the originating conversation.';

CREATE INDEX idx_pending_changes_user_status ON pending_entity_changes (user_id, status);
CREATE INDEX idx_pending_changes_entity_type ON pending_entity_changes (entity_type_id);
CREATE INDEX idx_pending_changes_row ON pending_entity_changes (entity_row_id)
    WHERE entity_row_id IS NOT NULL;
