#include "entities/notification_channels.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace orvel_backend::services::notification_service {

Result<void> validate_channels(const std::vector<std::string>& channels) {
    if (channels.empty()) return std::unexpected(AppError::bad_request("At least one channel is required"));
    for (const auto& channel : channels) {
        if (std::ranges::find(kKnownChannels, channel) == std::end(kKnownChannels))
            return std::unexpected(AppError::bad_request(
                fmt::format("Unknown channel: {}. Allowed: {}", channel, fmt::join(kKnownChannels, ", "))));
    }
    return {};
}

}  // namespace orvel_backend::services::notification_service
