#include "files/tag_scan_records.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

MORVEX_RECORD_FIELDS(ScanRequest, required("roots", &R::roots))

MORVEX_RECORD_FIELDS(TagMatch, required("file_path", &R::file_path), required("line_number", &R::line_number),
                     required("line_text", &R::line_text), required("line_text_hash", &R::line_text_hash),
                     required("prior_state", &R::prior_state))

MORVEX_RECORD_FIELDS(BoundTag, required("tag", &R::tag), required("binding_id", &R::binding_id),
                     required("workflow_id", &R::workflow_id), required("workflow_name", &R::workflow_name),
                     required("workflow_execution_mode", &R::workflow_execution_mode),
                     required("matches", &R::matches))

MORVEX_RECORD_FIELDS(UnboundTag, required("tag", &R::tag), required("occurrence_count", &R::occurrence_count))

MORVEX_RECORD_FIELDS(ScanStats, required("files_scanned", &R::files_scanned),
                     required("files_skipped", &R::files_skipped),
                     required("matches_found", &R::matches_found), required("duration_ms", &R::duration_ms))

MORVEX_RECORD_FIELDS(ScanResponse, required("bound", &R::bound),
                     required("discovered_unbound", &R::discovered_unbound),
                     required("scan_stats", &R::scan_stats))

}  // namespace orvel_backend::models
