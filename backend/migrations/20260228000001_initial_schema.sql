-- One row per user. Authentication inserts a user's row with the id alone the
-- first time the user is seen, so every other column must be nullable or
-- defaulted; the LLM settings migrations add their own columns later.
CREATE TABLE users (
    user_id UUID PRIMARY KEY,
    display_name TEXT
);
