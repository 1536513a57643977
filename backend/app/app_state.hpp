#pragma once

// The one value every handler, layer and worker receives: shared handles to
// the backend's resources. Copies share everything.

#include <memory>
#include <optional>
#include <string>

#include "app/connection_registry.hpp"
#include "core/auth_token.hpp"
#include "db/database_status.hpp"
#include "db/pool.hpp"
#include "llm_core/provider.hpp"

namespace orvel_backend::services::process_gate {
class ProcessGate;
}

namespace orvel_backend::services::file_watcher {
class FileWatcher;
}

namespace orvel_backend::agent::background_process {
class BackgroundProcessRegistry;
}

namespace orvel_backend::agent::streams {
class StreamMap;
}

namespace orvel_backend::agent::running_turns {
class RunningTurns;
}

namespace orvel_backend {

struct AppState {
    // Requests' pool.
    db::Pool pool;
    // Background work's own small pool (sweeps, the scheduler, workers), so
    // that it can never take the connections requests wait for.
    db::Pool background_pool;
    std::string database_url;  // holds the database password: never log it
    std::string snapshots_dir;
    std::shared_ptr<const ConnectionRegistry> connection_registry;
    llm_core::SharedProvider llm_provider;
    // Token verifiers: with neither, every request is the local user.
    std::shared_ptr<const auth::JwtVerifier> jwt_verifier;
    std::shared_ptr<const auth::OidcVerifier> oidc_verifier;
    std::shared_ptr<services::process_gate::ProcessGate> process_gate;
    // Whether the main database server is there; the desktop's supervisor of
    // the embedded server writes it. Without one it always says available.
    std::shared_ptr<db::DatabaseStatus> database_status = std::make_shared<db::DatabaseStatus>();
    // The one watcher behind the file-event socket; none when start-up could
    // not create it, and then the socket refuses to open.
    std::shared_ptr<services::file_watcher::FileWatcher> file_watcher = nullptr;
    // The programs the agent started to outlive a tool call; none until
    // start-up makes it (logs under the data root).
    std::shared_ptr<agent::background_process::BackgroundProcessRegistry> background_processes = nullptr;
    // The live event streams of conversations and the turns running now,
    // keyed by session; start-up makes both.
    std::shared_ptr<agent::streams::StreamMap> agent_streams = nullptr;
    std::shared_ptr<agent::running_turns::RunningTurns> running_turns = nullptr;
};

}  // namespace orvel_backend
