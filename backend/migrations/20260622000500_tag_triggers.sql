-- Tags written in Markdown notes ("#inbox") and what they start: a user's
-- bindings of tags to tag-triggered workflows, the tags the user chose to
-- ignore, and one record per tagged line that a run was fired for.
--
-- Tags are stored normalised (no leading "#", letter case as typed) and
-- compared as stored, so "Inbox" and "inbox" are different tags.

-- Unbinding only marks a row removed: the lines already fired keep the
-- history of which binding they came from, and the same tag can be bound
-- again as a new row.
CREATE TABLE tag_workflow_bindings (
    binding_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    tag TEXT NOT NULL CONSTRAINT tag_not_empty CHECK (length(tag) > 0),
    -- workflow_id: references unified_workflows(workflow_id) ON DELETE CASCADE, added with that table
    workflow_id UUID NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    deleted_at TIMESTAMPTZ
);

-- One active binding per user and tag; removed rows never conflict.
CREATE UNIQUE INDEX tag_workflow_bindings_user_tag_active_uq
    ON tag_workflow_bindings (user_id, tag) WHERE deleted_at IS NULL;
CREATE INDEX idx_tag_workflow_bindings_user
    ON tag_workflow_bindings (user_id) WHERE deleted_at IS NULL;
CREATE INDEX idx_tag_workflow_bindings_workflow
    ON tag_workflow_bindings (workflow_id) WHERE deleted_at IS NULL;

CREATE TABLE ignored_tags (
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    tag TEXT NOT NULL CONSTRAINT tag_not_empty_ignored CHECK (length(tag) > 0),
    ignored_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (user_id, tag)
);

-- A fired line is known by its file, the hash of its text and the tag, not
-- by its line number: lines inserted above it do not make it new, an edit of
-- the line itself does.
CREATE TABLE tag_match_state (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    file_path TEXT NOT NULL,
    line_text_hash BYTEA NOT NULL,
    tag TEXT NOT NULL CONSTRAINT tag_not_empty_state CHECK (length(tag) > 0),
    status TEXT NOT NULL CONSTRAINT tag_match_state_status_check
        CHECK (status IN ('pending_approval', 'approved', 'denied', 'errored', 'partial')),
    -- workflow_id: references unified_workflows(workflow_id) ON DELETE SET NULL, added with that table
    workflow_id UUID,
    last_run_id UUID CONSTRAINT tag_match_state_last_run_fk
        REFERENCES unified_workflow_runs (run_id) ON DELETE SET NULL,
    last_error TEXT,
    attempt_count INTEGER NOT NULL DEFAULT 0,
    expected_change_count INTEGER NOT NULL DEFAULT 0,
    approved_change_count INTEGER NOT NULL DEFAULT 0,
    denied_change_count INTEGER NOT NULL DEFAULT 0,
    last_attempted_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT change_counts_non_negative
        CHECK (expected_change_count >= 0 AND approved_change_count >= 0 AND denied_change_count >= 0),
    CONSTRAINT change_counts_within_expected
        CHECK (approved_change_count + denied_change_count <= expected_change_count)
);

CREATE UNIQUE INDEX tag_match_state_uq ON tag_match_state (user_id, file_path, line_text_hash, tag);
CREATE INDEX idx_tag_match_state_user_status ON tag_match_state (user_id, status);
CREATE INDEX idx_tag_match_state_user_tag ON tag_match_state (user_id, tag);

-- The runs table kept this column without its reference until now; its
-- partial index already exists.
ALTER TABLE unified_workflow_runs
    ADD CONSTRAINT unified_workflow_runs_tag_match_state_fk
    FOREIGN KEY (tag_match_state_id) REFERENCES tag_match_state (id) ON DELETE SET NULL;
