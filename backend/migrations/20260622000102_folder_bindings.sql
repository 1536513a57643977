-- A folder of the user's files bound to a subject of the workspace (an
-- entity type or an entity group) that it is about. The subject is checked
-- when a binding is made; deleting the subject leaves its bindings.
CREATE TABLE IF NOT EXISTS folder_bindings (
    binding_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    scope_kind TEXT NOT NULL CHECK (scope_kind IN ('entity_type', 'group')),
    scope_id UUID NOT NULL,
    folder_path TEXT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    CONSTRAINT folder_bindings_user_scope_folder_key UNIQUE (user_id, scope_kind, scope_id, folder_path)
);
CREATE INDEX IF NOT EXISTS folder_bindings_user_scope_idx ON folder_bindings (user_id, scope_kind, scope_id);
