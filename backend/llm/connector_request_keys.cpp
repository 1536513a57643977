#include "llm/connector_request_keys.hpp"

#include <algorithm>

namespace orvel_backend::models::connector_request {

std::size_t connector_field_from_name(std::string_view key) {
    auto found = std::ranges::find(kFieldNames, key);
    return static_cast<std::size_t>(found - kFieldNames.begin());
}

}  // namespace orvel_backend::models::connector_request
