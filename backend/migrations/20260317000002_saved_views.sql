-- Named table and board configurations per user and screen context. The
-- backend never reads config; the interface owns its shape.
CREATE TABLE saved_views (
    view_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    context_key TEXT NOT NULL,
    name TEXT NOT NULL,
    config JSONB NOT NULL DEFAULT '{}',
    is_default BOOLEAN NOT NULL DEFAULT false,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE INDEX idx_saved_views_user_context ON saved_views (user_id, context_key);
-- Writers clear the old default before they set a new one; two writers doing
-- so at once must not both win.
CREATE UNIQUE INDEX idx_saved_views_one_default ON saved_views (user_id, context_key)
    WHERE is_default;
