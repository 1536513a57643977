-- Each user's cloud provider keys, at most one per provider, sealed under the
-- installation key: the columns hold only the AES-256-GCM ciphertext (tag
-- appended) and its 12-byte nonce, never the key. `key_hint` is the masked
-- form shown in the settings.
CREATE TABLE IF NOT EXISTS user_llm_keys (
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    encrypted_key BYTEA NOT NULL,
    nonce BYTEA NOT NULL,
    key_hint TEXT NOT NULL DEFAULT '',
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    base_url TEXT,
    model TEXT,
    PRIMARY KEY (user_id, provider),
    CONSTRAINT user_llm_keys_provider_allowed CHECK (provider IN (
        'claude', 'gemini', 'openai', 'groq', 'deepseek', 'openrouter',
        'mistral', 'together', 'fireworks', 'ollama', 'lmstudio', 'custom')),
    -- Only an arbitrary OpenAI-compatible endpoint carries its own address
    -- and model; the presets know theirs.
    CONSTRAINT user_llm_keys_custom_requires_url CHECK (
        (provider = 'custom' AND base_url IS NOT NULL AND model IS NOT NULL)
        OR (provider <> 'custom' AND base_url IS NULL AND model IS NULL))
);

CREATE INDEX IF NOT EXISTS idx_user_llm_keys_user ON user_llm_keys (user_id);

-- The user's chosen cloud provider. The other selections on the users row
-- (pinned model, local server) come with the tables they point into.
ALTER TABLE users ADD COLUMN IF NOT EXISTS active_llm_provider TEXT;

ALTER TABLE users DROP CONSTRAINT IF EXISTS users_active_llm_provider_allowed;
ALTER TABLE users ADD CONSTRAINT users_active_llm_provider_allowed CHECK (
    active_llm_provider IS NULL OR active_llm_provider IN (
        'claude', 'gemini', 'openai', 'groq', 'deepseek', 'openrouter',
        'mistral', 'together', 'fireworks', 'ollama', 'lmstudio', 'custom'));
