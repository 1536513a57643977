#pragma once

// The frame every orchestration handler runs in: the request's database
// pool, then the authenticated caller.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "db/pool.hpp"
#include "http/message.hpp"
#include "entities/entity_type_service.hpp"

namespace orvel_backend::routes::orchestration {

struct HandlerFrame {
    db::Pool pool;
    services::entity_type_service::UserId user;
};

// The pool comes before the caller: a request without a usable connection
// answers 500 even when it is not authenticated.
Result<HandlerFrame> handler_frame(const http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::orchestration
