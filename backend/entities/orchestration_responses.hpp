#pragma once

// Answers of the orchestration routes that are not records of their own: the
// data envelope around lists, and the small count and bulk results.
//
// The envelope is generic over its element, so its writer lives here in the
// header; only the route files include this header.

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/record_codec.hpp"

namespace orvel_backend::models {

// {"data": [...]}: a list answer. Each element is written exactly as the same
// record is written when an endpoint answers it alone; an empty list is still
// wrapped.
template <class T>
struct DataResponse {
    std::vector<T> data;
};

// {"count": n}: the number of the caller's pending items.
struct CountResponse {
    std::int64_t count = 0;
};
MORVEX_RECORD(CountResponse);

// {"deleted": n}: how many entity types a bulk delete removed.
struct BulkDeleteResult {
    std::uint64_t deleted = 0;
};
MORVEX_RECORD(BulkDeleteResult);

// {"processed": n, "errors": [...]}: the outcome of a bulk action; `errors`
// holds one text per failed item, in handling order, and is left out when
// nothing failed.
struct BulkActionResult {
    std::uint64_t processed = 0;
    std::vector<std::string> errors;
};
MORVEX_RECORD(BulkActionResult);

}  // namespace orvel_backend::models

namespace orvel_backend::record {

template <class T>
struct ValueCodec<models::DataResponse<T>> {
    static void write(Writer& writer, const models::DataResponse<T>& value) {
        writer.begin_object();
        writer.key("data");
        ValueCodec<std::vector<T>>::write(writer, value.data);
        writer.end_object();
    }
};

}  // namespace orvel_backend::record
