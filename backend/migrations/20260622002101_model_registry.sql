-- Each user's catalogue of language models: limits, prices in micro-dollars
-- per million tokens, and the compatibility settings of the model's API.
CREATE TABLE IF NOT EXISTS user_model_registry (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users(user_id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    model_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    context_window INT,
    max_tokens INT,
    reasoning BOOLEAN NOT NULL DEFAULT false,
    cost_input_per_m BIGINT,
    cost_output_per_m BIGINT,
    cost_cache_read_per_m BIGINT,
    cost_cache_write_per_m BIGINT,
    requires_reasoning_content_on_assistant_messages BOOLEAN NOT NULL DEFAULT false,
    thinking_format TEXT,
    reasoning_effort_map JSONB,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT user_model_registry_user_provider_model_key UNIQUE (user_id, provider, model_id)
);

CREATE INDEX IF NOT EXISTS user_model_registry_user_provider_idx ON user_model_registry (user_id, provider);

-- The built-in entries every user starts with. Seeded rows are ordinary rows:
-- the user may overwrite or delete them, and nothing seeds them again.
CREATE OR REPLACE FUNCTION seed_builtin_models(p_user_id UUID) RETURNS void AS $$
BEGIN
    INSERT INTO user_model_registry (
        user_id, provider, model_id, display_name, context_window, max_tokens, reasoning,
        cost_input_per_m, cost_output_per_m, cost_cache_read_per_m, cost_cache_write_per_m,
        requires_reasoning_content_on_assistant_messages, thinking_format, reasoning_effort_map)
    VALUES
        (p_user_id, 'anthropic', 'claude-sonnet-4-20250514', 'Claude Sonnet 4', 200000, 8192, true,
         3000000, 15000000, 300000, 3750000, false, 'anthropic',
         '{"low":"low","medium":"medium","high":"high"}'::jsonb),
        (p_user_id, 'openai', 'gpt-4o', 'GPT-4o', 128000, 16384, false,
         2500000, 10000000, 1250000, 0, false, NULL, NULL),
        (p_user_id, 'google', 'gemini-2.5-pro', 'Gemini 2.5 Pro', 1048576, 65536, true,
         1250000, 5000000, 0, 0, false, NULL, NULL),
        (p_user_id, 'deepseek', 'deepseek-v4-pro', 'DeepSeek V4 Pro', 1000000, 384000, true,
         1740000, 3480000, 145000, 0, true, 'deepseek',
         '{"minimal":"high","low":"high","medium":"high","high":"high","xhigh":"max"}'::jsonb),
        (p_user_id, 'deepseek', 'deepseek-v4-flash', 'DeepSeek V4 Flash', 1000000, 384000, true,
         140000, 280000, 28000, 0, true, 'deepseek',
         '{"minimal":"high","low":"high","medium":"high","high":"high","xhigh":"max"}'::jsonb)
    ON CONFLICT (user_id, provider, model_id) DO NOTHING;
END;
$$ LANGUAGE plpgsql;

SELECT seed_builtin_models(user_id) FROM users;

CREATE OR REPLACE FUNCTION auto_seed_builtin_models() RETURNS trigger AS $$
BEGIN
    PERFORM seed_builtin_models(NEW.user_id);
    RETURN NEW;
END;
$$ LANGUAGE plpgsql;

DROP TRIGGER IF EXISTS trg_auto_seed_builtin_models ON users;
CREATE TRIGGER trg_auto_seed_builtin_models
    AFTER INSERT ON users
    FOR EACH ROW EXECUTE FUNCTION auto_seed_builtin_models();

-- The cloud model the user pinned; deleting the entry clears the choice.
ALTER TABLE users ADD COLUMN IF NOT EXISTS active_cloud_model_id UUID;
ALTER TABLE users DROP CONSTRAINT IF EXISTS users_active_cloud_model_id_fkey;
ALTER TABLE users ADD CONSTRAINT users_active_cloud_model_id_fkey
    FOREIGN KEY (active_cloud_model_id) REFERENCES user_model_registry(id) ON DELETE SET NULL;
