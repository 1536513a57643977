-- A bookmark anchors to a row of either storage, so no foreign key can remove
-- it with its row. A native row leaves entity_row_index when it is deleted
-- (also when its whole type goes, by that table's cascade), a legacy row
-- leaves custom_entity_rows: either removal takes the row's bookmarks along.
CREATE INDEX idx_view_row_bookmarks_row ON view_row_bookmarks (row_id);

CREATE FUNCTION view_row_bookmarks_forget_row() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    DELETE FROM view_row_bookmarks WHERE row_id = OLD.row_id;
    RETURN NULL;
END
$$;

CREATE TRIGGER view_row_bookmarks_forget_native_row
    AFTER DELETE ON entity_row_index
    FOR EACH ROW EXECUTE FUNCTION view_row_bookmarks_forget_row();

CREATE TRIGGER view_row_bookmarks_forget_legacy_row
    AFTER DELETE ON custom_entity_rows
    FOR EACH ROW EXECUTE FUNCTION view_row_bookmarks_forget_row();
