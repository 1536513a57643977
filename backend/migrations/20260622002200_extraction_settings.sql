-- The one installation-wide record of the document extraction model. Its key
-- is kept sealed like the provider keys (ciphertext with the tag appended, and
-- the nonce); both columns are NULL together when no key is stored.
CREATE TABLE IF NOT EXISTS extraction_settings (
    id INTEGER PRIMARY KEY DEFAULT 1 CONSTRAINT extraction_settings_single_row CHECK (id = 1),
    provider TEXT NOT NULL DEFAULT 'ollama',
    model TEXT,
    endpoint_url TEXT NOT NULL DEFAULT 'http://127.0.0.1:11434',
    api_key_ciphertext BYTEA,
    api_key_nonce BYTEA,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT extraction_settings_key_sealed
        CHECK ((api_key_ciphertext IS NULL) = (api_key_nonce IS NULL))
);

INSERT INTO extraction_settings (id) VALUES (1) ON CONFLICT (id) DO NOTHING;
