#pragma once

namespace orvel_backend::db {
class Pool;
}

namespace orvel_backend::services::schedule_service {

// Start-up, before the schedule runner starts: clears every schedule's claim
// that does not name a pending or running workflow run, since the firing that
// set it died with the previous process. Logs the outcome and never fails.
void release_stale_claims(const db::Pool& pool);

}  // namespace orvel_backend::services::schedule_service
