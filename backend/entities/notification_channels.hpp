#pragma once

// The channels a notification rule may be delivered through. Checked by the
// handlers that create and change rules before anything is stored.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace orvel_backend::services::notification_service {

inline constexpr std::string_view kKnownChannels[] = {"gmail", "telegram"};

// BadRequest for an empty list ("At least one channel is required") or for
// the first name that is not exactly a known channel; duplicates pass.
Result<void> validate_channels(const std::vector<std::string>& channels);

}  // namespace orvel_backend::services::notification_service
