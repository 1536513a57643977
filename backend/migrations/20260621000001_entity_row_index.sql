-- Where each native row lives: finding a row by its id alone reads its type
-- here and then asks that type's table only, instead of every native table of
-- the user in turn. Kept by the row writers in the row's own transaction;
-- goes with its type (and the type's table). Shared-table rows need no entry:
-- custom_entity_rows is keyed by row_id already.
CREATE TABLE entity_row_index (
    row_id UUID PRIMARY KEY,
    entity_type_id UUID NOT NULL REFERENCES custom_entity_types (entity_type_id) ON DELETE CASCADE,
    user_id UUID NOT NULL
);

CREATE INDEX idx_entity_row_index_type ON entity_row_index (entity_type_id);

-- The rows stored before the index existed. Table names come from the types,
-- so each is checked against the form the program gives them before it is
-- quoted into a statement.
DO $$
DECLARE
    native RECORD;
BEGIN
    FOR native IN
        SELECT entity_type_id, table_name FROM custom_entity_types WHERE table_name IS NOT NULL
    LOOP
        IF native.table_name !~ '^et_[0-9a-f]{8}([0-9a-f]{24})?$' THEN
            RAISE WARNING 'entity_row_index: skipped table name % of entity type %',
                native.table_name, native.entity_type_id;
            CONTINUE;
        END IF;
        IF to_regclass(format('%I', native.table_name)) IS NULL THEN
            CONTINUE;
        END IF;
        EXECUTE format(
            'INSERT INTO entity_row_index (row_id, entity_type_id, user_id) '
            'SELECT row_id, $1, user_id FROM %I ON CONFLICT (row_id) DO NOTHING',
            native.table_name)
        USING native.entity_type_id;
    END LOOP;
END
$$;
