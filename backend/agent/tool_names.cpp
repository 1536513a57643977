#include "agent/tool_names.hpp"

#include "agent/registry.hpp"

namespace orvel_backend::agent {

bool known_tool_name(std::string_view name) {
    static const auto names =
        registry::build_registry(std::nullopt, registry::kBackendRunsLocally).name_set();
    return names.contains(std::string(name));
}

}  // namespace orvel_backend::agent
