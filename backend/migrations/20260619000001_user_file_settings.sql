-- Per user: the front-matter keys, in priority order, whose value identifies a
-- file for file-reference fields. A user without a row has the default.
CREATE TABLE user_file_settings (
    user_id UUID PRIMARY KEY REFERENCES users (user_id) ON DELETE CASCADE,
    reference_metadata_keys TEXT[] NOT NULL DEFAULT '{uid}',
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);
