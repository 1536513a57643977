-- The built-in local user of the desktop, who acts whenever no token verifier
-- is configured.
INSERT INTO users (user_id, display_name)
VALUES ('a1a1a1a1-a1a1-a1a1-a1a1-a1a1a1a1a1a1', 'Default Dev User');
