-- Blueprints: reusable manifests of entity types, relationships, saved views
-- and prompt templates. System rows (no owner) are readable by every user and
-- changed only by migrations.
CREATE TABLE orchestration_blueprints (
    blueprint_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID REFERENCES users (user_id),
    name TEXT NOT NULL,
    description TEXT,
    icon TEXT,
    category TEXT,
    manifest JSONB NOT NULL,
    is_system BOOLEAN NOT NULL DEFAULT false,
    version TEXT NOT NULL DEFAULT '1.0',
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE INDEX idx_orch_blueprints_user ON orchestration_blueprints (user_id);
CREATE INDEX idx_orch_blueprints_system ON orchestration_blueprints (is_system) WHERE is_system = true;
CREATE INDEX idx_orch_blueprints_category ON orchestration_blueprints (category);

-- Deleting a blueprint keeps the groups applied from it and clears their link.
ALTER TABLE entity_groups
    ADD CONSTRAINT entity_groups_source_blueprint_id_fkey
    FOREIGN KEY (source_blueprint_id) REFERENCES orchestration_blueprints (blueprint_id) ON DELETE SET NULL;
