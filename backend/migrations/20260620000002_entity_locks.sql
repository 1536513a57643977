-- Advisory edit locks of entity types: one row per locked type, held by one
-- user until locked_until. No foreign key on purpose: a lock neither needs its
-- type to exist nor goes with it; expired rows are purged by the lock routes.
CREATE TABLE IF NOT EXISTS entity_locks (
    lock_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    entity_type_id UUID NOT NULL UNIQUE,
    user_id UUID NOT NULL,
    locked_until TIMESTAMPTZ NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE INDEX IF NOT EXISTS idx_entity_locks_entity_type ON entity_locks (entity_type_id);
