-- The append-only log of schema changes of entity types, kept for synchronising
-- with another backend. No references: entries outlive the type and its owner.
CREATE TABLE entity_type_change_history (
    history_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    entity_type_id UUID NOT NULL,
    user_id UUID NOT NULL,
    change_type TEXT NOT NULL,
    change_data JSONB NOT NULL DEFAULT '{}',
    -- 'user' for changes made here; 'sync' for changes applied from the remote.
    source TEXT NOT NULL DEFAULT 'user',
    sync_status TEXT DEFAULT 'pending'
        CONSTRAINT entity_type_change_history_sync_status_check
        CHECK (sync_status IN ('pending', 'synced', 'conflict', 'resolved')),
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT entity_type_change_history_change_type_check
        CHECK (change_type IN ('create', 'update', 'delete', 'add_column', 'rename_column'))
);

-- The entries still to send, oldest first.
CREATE INDEX idx_et_change_history_sync_pending
    ON entity_type_change_history (sync_status, created_at ASC)
    WHERE sync_status = 'pending';
