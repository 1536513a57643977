#include "db/database_status.hpp"

namespace orvel_backend::db {

std::string DatabaseStatus::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void DatabaseStatus::set_available() {
    std::lock_guard lock(mutex_);
    failure_.clear();
    state_.store(State::Available, std::memory_order_release);
}

void DatabaseStatus::set_restarting() {
    std::lock_guard lock(mutex_);
    failure_.clear();
    state_.store(State::Restarting, std::memory_order_release);
}

void DatabaseStatus::set_failed(std::string reason) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(reason);
    state_.store(State::Failed, std::memory_order_release);
}

std::string_view DatabaseStatus::outage_message() const {
    switch (state()) {
        case State::Available:
            return {};
        case State::Restarting:
            return kRestartingMessage;
        case State::Failed:
            return kRestartFailedMessage;
    }
    return {};
}

AppError DatabaseStatus::explain(AppError error) const {
    auto kind = error.kind();
    bool is_outage_symptom = kind == error::ErrorKind::Database || kind == error::ErrorKind::Internal;
    auto message = outage_message();
    if (!is_outage_symptom || message.empty()) return error;
    return AppError::service_unavailable(std::string(message));
}

}  // namespace orvel_backend::db
