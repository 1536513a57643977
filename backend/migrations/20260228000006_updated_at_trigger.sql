-- The one trigger function behind every table's "updated_at": a BEFORE UPDATE
-- trigger stamps the row with the transaction's start time, whatever the
-- statement itself wrote into the column.
CREATE OR REPLACE FUNCTION trigger_set_updated_at() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    NEW.updated_at = now();
    RETURN NEW;
END;
$$;
