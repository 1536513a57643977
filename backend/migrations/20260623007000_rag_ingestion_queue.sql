-- The entity types whose rows are indexed for retrieval, and the queue of
-- ingestion jobs the indexing worker takes from. Row writes queue a job for
-- a row of an enrolled type so that retrieval keeps in step with the data.
CREATE TABLE IF NOT EXISTS rag_indexed_entity_types (
    entity_type_id UUID PRIMARY KEY,
    enabled_at TIMESTAMPTZ NOT NULL DEFAULT now()
);

CREATE TABLE IF NOT EXISTS rag_ingestion_jobs (
    id UUID PRIMARY KEY DEFAULT gen_random_uuid(),
    job_kind TEXT NOT NULL
        CONSTRAINT rag_ingestion_jobs_job_kind_check
            CHECK (job_kind IN ('embed_entity_row', 'embed_file', 'delete_chunks', 'backfill_entity_type',
                                'backfill_folder')),
    target_ref JSONB NOT NULL,
    status TEXT NOT NULL DEFAULT 'queued'
        CONSTRAINT rag_ingestion_jobs_status_check CHECK (status IN ('queued', 'running', 'done', 'failed')),
    attempts INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    enqueued_at TIMESTAMPTZ NOT NULL DEFAULT now(),
    started_at TIMESTAMPTZ,
    finished_at TIMESTAMPTZ,
    priority SMALLINT NOT NULL DEFAULT 0
);

CREATE INDEX IF NOT EXISTS idx_rag_ingestion_jobs_queued
    ON rag_ingestion_jobs (priority DESC, enqueued_at) WHERE status = 'queued';
