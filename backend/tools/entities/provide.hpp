#pragma once

// Hands the agent area the executors of the tools over the user's rows and
// entity types. The catalogue entries live in the agent area; the work needs
// the entity services, which the agent area cannot link.

namespace orvel_backend::entity_tools {

// Registers every entity tool executor; idempotent, called once at start-up.
void provide_executors();

}  // namespace orvel_backend::entity_tools
