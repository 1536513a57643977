#include "agent/loop_limits.hpp"

#include "agent/user_loop_limits_service.hpp"

namespace orvel_backend::agent::loop_limits {
namespace service = services::user_loop_limits_service;

std::string_view model_kind_text(ModelKind kind) {
    return kind == ModelKind::Local ? "local" : "cloud";
}

std::string_view conversation_class_text(ConversationClass kind) {
    return kind == ConversationClass::Manual ? "manual" : "workflow";
}

LoopLimits profile_defaults(ModelKind kind, ConversationClass conversation_class) {
    // The four profiles are the whole cross product, so a lookup always hits.
    auto defaults = service::profile_defaults(model_kind_text(kind), conversation_class_text(conversation_class));
    return LoopLimits{
        .max_iterations = defaults->max_iterations.value_or(1),
        .max_same_tool_same_input = defaults->max_same_tool_same_input.value_or(1),
        .stuck_cap = defaults->stuck_cap.value_or(1),
        .max_consecutive_tool_errors = defaults->max_consecutive_tool_errors.value_or(1),
    };
}

LoopConfig base_config(ModelKind kind, ConversationClass conversation_class) {
    LoopConfig config;
    config.limits = profile_defaults(kind, conversation_class);
    return config;
}

Result<LoopConfig> resolve_limits(const db::Pool& pool, UserId user, ModelKind kind,
                                  ConversationClass conversation_class, LoopConfig config) {
    auto stored = TRY(service::get_limits(pool, user, model_kind_text(kind), conversation_class_text(conversation_class)));
    auto defaults = profile_defaults(kind, conversation_class);
    config.limits = LoopLimits{
        .max_iterations = stored.max_iterations.value_or(defaults.max_iterations),
        .max_same_tool_same_input = stored.max_same_tool_same_input.value_or(defaults.max_same_tool_same_input),
        .stuck_cap = stored.stuck_cap.value_or(defaults.stuck_cap),
        .max_consecutive_tool_errors =
            stored.max_consecutive_tool_errors.value_or(defaults.max_consecutive_tool_errors),
    };
    return config;
}

}  // namespace orvel_backend::agent::loop_limits
