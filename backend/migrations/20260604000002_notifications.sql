-- Watch rules that notify their owner when a row field reaches a value, and
-- the outbox of notifications waiting for a delivery process.
CREATE TABLE notification_watch_rules (
    rule_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    name TEXT NOT NULL,
    enabled BOOLEAN NOT NULL DEFAULT TRUE,
    entity_type_id UUID NOT NULL REFERENCES custom_entity_types (entity_type_id) ON DELETE CASCADE,
    field_name TEXT NOT NULL,
    target_value TEXT NOT NULL,
    -- A JSON array of channel names.
    channels JSONB NOT NULL,
    -- NULL: the default subject and body.
    message_template TEXT,
    created_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- The rules that a row update has to evaluate.
CREATE INDEX idx_watch_rules_lookup ON notification_watch_rules (entity_type_id, field_name)
    WHERE enabled = TRUE;
CREATE INDEX idx_watch_rules_user ON notification_watch_rules (user_id);

CREATE TRIGGER trg_notification_watch_rules_updated_at
    BEFORE UPDATE ON notification_watch_rules
    FOR EACH ROW EXECUTE FUNCTION trigger_set_updated_at();

CREATE TABLE notification_outbox (
    notification_id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    user_id UUID NOT NULL,
    rule_id UUID REFERENCES notification_watch_rules (rule_id) ON DELETE SET NULL,
    channel TEXT NOT NULL CHECK (channel IN ('gmail', 'telegram')),
    subject TEXT NOT NULL,
    body TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'queued' CHECK (status IN ('queued', 'sending', 'sent', 'failed')),
    attempts INTEGER NOT NULL DEFAULT 0,
    max_attempts INTEGER NOT NULL DEFAULT 5,
    next_attempt_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    last_error TEXT,
    -- The row whose update fired the rule; it may live in any row storage.
    triggering_row_id UUID,
    triggering_field TEXT,
    triggering_old_value TEXT,
    triggering_new_value TEXT,
    queued_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    sent_at TIMESTAMPTZ
);

CREATE INDEX idx_notification_outbox_pending ON notification_outbox (next_attempt_at)
    WHERE status = 'queued';
CREATE INDEX idx_notification_outbox_user_recent ON notification_outbox (user_id, queued_at DESC);
