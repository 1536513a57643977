-- A user's mark that one of their rows holds ground truth. Kept apart from the
-- row so that marking never touches the row's updated_at or history.
CREATE TABLE entity_row_verifications (
    -- No reference to custom_entity_rows: rows of types with their own table
    -- live elsewhere. Row deletion removes the mark itself.
    row_id UUID PRIMARY KEY,
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    verified_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE INDEX idx_entity_row_verifications_user ON entity_row_verifications (user_id);
