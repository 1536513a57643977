#pragma once

// The one value every handler, layer and worker receives: shared handles to
// the backend's resources. Copies share everything.

#include <memory>
#include <optional>
#include <string>

#include "app/connection_registry.hpp"
#include "core/auth_token.hpp"
#include "db/pool.hpp"
#include "llm_core/provider.hpp"

namespace orvel_backend::services::process_gate {
class ProcessGate;
}

namespace orvel_backend {

struct AppState {
    db::Pool pool;
    std::string database_url;  // holds the database password: never log it
    std::string snapshots_dir;
    std::shared_ptr<const ConnectionRegistry> connection_registry;
    llm_core::SharedProvider llm_provider;
    // Token verifiers: with neither, every request is the local user.
    std::shared_ptr<const auth::JwtVerifier> jwt_verifier;
    std::shared_ptr<const auth::OidcVerifier> oidc_verifier;
    std::shared_ptr<services::process_gate::ProcessGate> process_gate;
};

}  // namespace orvel_backend
