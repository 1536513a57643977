-- A user's connections to model servers on their own machine or network
-- (Ollama, LM Studio, any OpenAI-compatible server), the switch between
-- local and cloud models, and the local server that local mode uses.
CREATE TABLE IF NOT EXISTS user_local_providers (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users(user_id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    kind TEXT NOT NULL,
    base_url TEXT NOT NULL,
    model TEXT NOT NULL,
    -- The key sealed under the installation key: ciphertext with its tag, and
    -- the nonce. Never the key in clear.
    encrypted_key BYTEA,
    nonce BYTEA,
    key_hint TEXT NOT NULL DEFAULT '',
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT user_local_providers_user_name_key UNIQUE (user_id, name),
    CONSTRAINT user_local_providers_kind_allowed CHECK (kind IN ('ollama', 'lmstudio', 'custom')),
    CONSTRAINT user_local_providers_sealed_pair CHECK ((encrypted_key IS NULL) = (nonce IS NULL))
);

CREATE INDEX IF NOT EXISTS user_local_providers_user_idx ON user_local_providers (user_id);

ALTER TABLE users ADD COLUMN IF NOT EXISTS use_local BOOLEAN NOT NULL DEFAULT FALSE;
-- The column may already exist without its reference (the stored-key
-- settings add the users columns before this table exists), so the
-- reference is added on its own: deleting the provider clears the choice.
ALTER TABLE users ADD COLUMN IF NOT EXISTS active_local_provider_id UUID;
ALTER TABLE users DROP CONSTRAINT IF EXISTS users_active_local_provider_id_fkey;
ALTER TABLE users ADD CONSTRAINT users_active_local_provider_id_fkey
    FOREIGN KEY (active_local_provider_id) REFERENCES user_local_providers(id) ON DELETE SET NULL;

