-- The folders a user lets the agent and the file handlers change, beside the
-- folders it may read (default_fs_roots). NULL and an empty list both grant
-- nothing. Values are stored canonical.
ALTER TABLE user_agent_defaults ADD COLUMN IF NOT EXISTS default_fs_write_roots TEXT[];
