#pragma once

// Small values read before an orchestration handler runs: the body of the
// next-run preview of a cron expression, and the query strings of the
// schedule calendar and of the pending-change list.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"
#include "entities/entity_type.hpp"

namespace orvel_backend::models {

// POST /api/scheduler/preview. A missing time zone means UTC to the handler.
struct PreviewNextRunRequest {
    std::string cron_expression;
    std::optional<std::string> timezone;
};
MORVEX_RECORD(PreviewNextRunRequest);

// The decoded pairs of a query string, in their order.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// GET /api/orchestration/schedules/calendar. Each bound is RFC 3339 text
// with an offset, held in UTC; the handler fills in the missing ones.
struct CalendarQuery {
    std::optional<UtcTime> from;
    std::optional<UtcTime> to;

    // Keys other than from and to are skipped; a key given twice or a value
    // that is no date-time is refused with the reader's message.
    static std::expected<CalendarQuery, std::string> from_query(const QueryPairs& pairs);
};

// GET /api/orchestration/pending-changes. A missing key filters nothing.
struct PendingChangeListQuery {
    std::optional<std::string> status;
    std::optional<Uuid> entity_type_id;

    static std::expected<PendingChangeListQuery, std::string> from_query(const QueryPairs& pairs);
};

}  // namespace orvel_backend::models
