-- Geometry columns of entity types need PostGIS. A server without it still
-- starts: only the types with geo fields fail to get their tables.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_available_extensions WHERE name = 'postgis') THEN
        CREATE EXTENSION IF NOT EXISTS postgis;
    END IF;
END
$$;
