-- Per user: the reference value a file carries in its front matter (by
-- default its "uid:" line) and where the file was when the index was last
-- rebuilt, so that a file_reference field can be followed without walking the
-- folders. One value resolves to one location; a location may carry several
-- values (each one the file has held until a rebuild drops it).
CREATE TABLE file_uid_index (
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    uid TEXT NOT NULL,
    absolute_path TEXT NOT NULL,
    modified_at TIMESTAMPTZ NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT file_uid_index_user_uid_key UNIQUE (user_id, uid)
);

CREATE INDEX idx_file_uid_index_user ON file_uid_index (user_id);
CREATE INDEX idx_file_uid_index_path ON file_uid_index (user_id, absolute_path);
