-- Download client's own id of a queued download
ALTER TABLE download_queue ADD COLUMN IF NOT EXISTS download_id TEXT;
