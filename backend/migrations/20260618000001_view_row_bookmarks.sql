-- The row a user was looking at, per saved view or per context's unsaved
-- default view, so that returning to a table jumps back to it.
CREATE TABLE view_row_bookmarks (
    bookmark_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL REFERENCES users (user_id) ON DELETE CASCADE,
    context_key TEXT NOT NULL,
    view_id UUID REFERENCES saved_views (view_id) ON DELETE CASCADE,
    -- No reference to custom_entity_rows: rows of types with their own table
    -- live elsewhere and must be bookmarkable too. Row deletion removes the
    -- bookmarks itself.
    row_id UUID NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE UNIQUE INDEX idx_view_row_bookmarks_default ON view_row_bookmarks (user_id, context_key)
    WHERE view_id IS NULL;
CREATE UNIQUE INDEX idx_view_row_bookmarks_view ON view_row_bookmarks (user_id, view_id)
    WHERE view_id IS NOT NULL;
