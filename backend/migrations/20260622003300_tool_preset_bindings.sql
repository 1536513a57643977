-- Which tool preset a user chose for conversations about one entity type or
-- entity group. scope_id names a row of custom_entity_types or of
-- entity_groups depending on scope_kind, so it can carry no foreign key: the
-- binding service checks the subject when the binding is made. A binding
-- whose subject is later deleted stays, unlisted, until it is deleted itself.
--
-- A reading for conversation creation would be: the binding of the
-- conversation's entity type, else that of the type's group, else the user's
-- default preset (user_agent_defaults.default_preset_id), else every tool.
CREATE TABLE IF NOT EXISTS tool_preset_bindings (
    binding_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    scope_kind TEXT NOT NULL CHECK (scope_kind IN ('entity_type', 'group')),
    scope_id UUID NOT NULL,
    preset_id UUID NOT NULL REFERENCES tool_presets (preset_id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT tool_preset_bindings_user_scope_key UNIQUE (user_id, scope_kind, scope_id)
);
CREATE INDEX IF NOT EXISTS tool_preset_bindings_preset_idx ON tool_preset_bindings (preset_id);
CREATE INDEX IF NOT EXISTS tool_preset_bindings_user_scope_idx
    ON tool_preset_bindings (user_id, scope_kind, scope_id);

-- The per-user default tool list predates presets: a user who kept one gets
-- it as a preset named "Default", which becomes their default preset. The
-- old column stays for readers that still fall back to it.
INSERT INTO tool_presets (user_id, name, also_include)
SELECT d.user_id, 'Default', d.default_enabled_tools
FROM user_agent_defaults d
WHERE cardinality(d.default_enabled_tools) > 0
  AND NOT EXISTS (SELECT 1 FROM tool_presets p WHERE p.user_id = d.user_id AND p.name = 'Default');

UPDATE user_agent_defaults d
SET default_preset_id = p.preset_id
FROM tool_presets p
WHERE d.default_preset_id IS NULL AND p.user_id = d.user_id AND p.name = 'Default';
