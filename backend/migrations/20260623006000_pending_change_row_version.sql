-- The target row's updated_at when an update or deletion was proposed, so
-- that approval can refuse a proposal whose row was written after it (it
-- would overwrite, or delete, data its author never saw). NULL for changes
-- that name no row, and for changes queued before this column existed.
ALTER TABLE pending_entity_changes ADD COLUMN row_updated_at TIMESTAMPTZ;
