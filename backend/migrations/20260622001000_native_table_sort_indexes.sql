-- The pages users ask for most, their rows newest first by creation or by
-- change, read in index order instead of sorting a whole table: the same
-- indexes new native tables get, added to the tables made before, and one
-- for the rows of the shared table. Table names come from the types, so
-- each is checked against the form the program gives them before use.
DO $$
DECLARE
    native RECORD;
BEGIN
    FOR native IN
        SELECT entity_type_id, table_name FROM custom_entity_types WHERE table_name IS NOT NULL
    LOOP
        IF native.table_name !~ '^et_[0-9a-f]{8}([0-9a-f]{24})?$' THEN
            RAISE WARNING 'sort indexes: skipped table name % of entity type %',
                native.table_name, native.entity_type_id;
            CONTINUE;
        END IF;
        IF to_regclass(format('%I', native.table_name)) IS NULL THEN
            CONTINUE;
        END IF;
        EXECUTE format('CREATE INDEX IF NOT EXISTS %I ON %I (user_id, created_at DESC, row_id)',
                       'idx_' || native.table_name || '_created', native.table_name);
        EXECUTE format('CREATE INDEX IF NOT EXISTS %I ON %I (user_id, updated_at DESC, row_id)',
                       'idx_' || native.table_name || '_updated', native.table_name);
    END LOOP;
END
$$;

CREATE INDEX IF NOT EXISTS idx_custom_entity_rows_type_user_created
    ON custom_entity_rows (entity_type_id, user_id, created_at DESC, row_id);
