-- Organisations and the people invited into them, read and written by the
-- organisation admin routes. A database set up by outside tooling may carry
-- these tables already, so an existing table is left as it is.
CREATE TABLE IF NOT EXISTS organizations (
    org_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    slug TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    -- Only stored and returned; an organisation made by hand on a desktop runs there.
    deployment TEXT NOT NULL DEFAULT 'desktop',
    database_name TEXT,
    database_host TEXT,
    keycloak_realm TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS org_members (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    org_id UUID NOT NULL REFERENCES organizations (org_id) ON DELETE CASCADE,
    user_id UUID,
    -- Stored exactly as invited: addresses differing in case are different members.
    email TEXT NOT NULL,
    role TEXT NOT NULL,
    invited_by UUID,
    invited_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    accepted_at TIMESTAMPTZ,
    -- Duplicate invitations are recognised by this name.
    CONSTRAINT org_members_org_id_email_key UNIQUE (org_id, email)
);

-- The member list, oldest invitation first.
CREATE INDEX IF NOT EXISTS org_members_org_id_invited_at ON org_members (org_id, invited_at);
-- A user holds one membership per organisation, so that the membership that
-- decides what they may do there is never ambiguous.
CREATE UNIQUE INDEX IF NOT EXISTS org_members_org_id_user_id_key ON org_members (org_id, user_id)
    WHERE user_id IS NOT NULL;
