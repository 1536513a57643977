#pragma once

// One local Ollama server may serve both the chat model and the embedding
// model, and keeps what it served loaded. When the gate admits work of the
// other type, the model of the type before is unloaded first. Nothing here
// ever fails an admission.

#include <string_view>

#include "db/pool.hpp"
#include "processes/process_gate.hpp"

namespace orvel_backend::services::process_gate {

// True when the address parses as a URL whose host is this machine
// (127.0.0.0/8, ::1 or "localhost"): only such a server is asked to unload.
bool is_local_model_server(std::string_view address);

// Unloads the model of the other type when `incoming` differs from the type
// admitted last, then records `incoming`.
void switch_local_model(ProcessGate& gate, const db::Pool& pool, ModelType incoming);

}  // namespace orvel_backend::services::process_gate
