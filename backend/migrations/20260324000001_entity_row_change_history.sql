-- One entry per created, updated or deleted entity row, with the old and new
-- value of each affected field. No references: entries outlive their rows,
-- and a native row is not in custom_entity_rows anyway.
CREATE TABLE entity_row_change_history (
    history_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    entity_row_id UUID NOT NULL,
    entity_type_id UUID NOT NULL,
    user_id UUID NOT NULL,
    change_type TEXT NOT NULL CHECK (change_type IN ('create', 'update', 'delete')),
    changed_fields JSONB NOT NULL DEFAULT '{}',
    source TEXT NOT NULL DEFAULT 'human',
    source_id UUID,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    sync_status TEXT DEFAULT 'pending'
        CHECK (sync_status IN ('pending', 'synced', 'conflict', 'resolved')),
    near_conflict BOOLEAN DEFAULT false
);

CREATE INDEX idx_row_change_history_row ON entity_row_change_history (entity_row_id);
CREATE INDEX idx_row_change_history_type ON entity_row_change_history (entity_type_id);
-- The entries still to send, oldest first.
CREATE INDEX idx_change_history_sync_pending
    ON entity_row_change_history (sync_status, created_at ASC)
    WHERE sync_status = 'pending';
