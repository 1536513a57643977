-- A row's updated_at is also its version: a writer's copy may have lost its
-- microseconds, so the check accepts a copy within a millisecond of the stored
-- value. Two writes less than a millisecond apart would then leave a version
-- that the first write's stale readers still match. Each update therefore
-- moves updated_at at least a millisecond past the value it replaces.
CREATE OR REPLACE FUNCTION trigger_set_updated_at() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    NEW.updated_at = GREATEST(now(), OLD.updated_at + interval '1 millisecond');
    RETURN NEW;
END;
$$;
