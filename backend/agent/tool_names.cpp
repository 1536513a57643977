#include "agent/tool_names.hpp"

namespace orvel_backend::agent {

bool known_tool_name(std::string_view) {
    return false;
}

}  // namespace orvel_backend::agent
