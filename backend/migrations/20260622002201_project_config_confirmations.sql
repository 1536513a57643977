-- The project configurations whose commands a user trusts: a project.json is
-- trusted only in the exact form (SHA-256 of its bytes) that the user
-- confirmed or that this system wrote itself, so a file that arrives with a
-- cloned repository, or changes later, never runs its commands unasked.
CREATE TABLE IF NOT EXISTS project_config_confirmations (
    user_id UUID NOT NULL,
    project_root TEXT NOT NULL,
    config_sha256 TEXT NOT NULL,
    confirmed_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    PRIMARY KEY (user_id, project_root)
);
