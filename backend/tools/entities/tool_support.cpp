#include "tools/entities/tool_support.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agent/agent_session_service.hpp"
#include "agent/tool_services.hpp"
#include "core/ids.hpp"
#include "db/pool.hpp"

namespace orvel_backend::entity_tools {

bool EntityScope::allows_type(const Uuid& entity_type_id) const {
    if (is_unrestricted()) return true;
    return std::ranges::find(input_entity_type_ids, entity_type_id) != input_entity_type_ids.end() ||
           std::ranges::find(output_entity_type_ids, entity_type_id) != output_entity_type_ids.end();
}

bool EntityScope::allows_row(const Uuid& row_id) const {
    return !input_row_ids || std::ranges::find(*input_row_ids, row_id) != input_row_ids->end();
}

ToolExpected<EntityScope> load_scope(const ToolContext& context) {
    if (!context.session_id) return EntityScope{};
    auto session = services::agent_session_service::get_session(context.pool, *context.session_id,
                                                                UserId(context.user_id));
    if (!session) return std::unexpected(internal_error(session.error()));
    return EntityScope{session->input_entity_type_ids, session->output_entity_type_ids,
                       session->input_row_ids};
}

ToolExpected<void> check_entity_scope(const EntityScope& scope, const Uuid& entity_type_id) {
    if (scope.allows_type(entity_type_id)) return {};
    std::vector<std::string> allowed;
    for (const auto& id : scope.input_entity_type_ids) allowed.push_back(id.to_string());
    return std::unexpected(ToolError::invalid_input(
        fmt::format("Entity type {} is not in the agent's scope. Allowed entity types: [{}]",
                    entity_type_id.to_string(), fmt::join(allowed, ", "))));
}

ToolExpected<Uuid> scoped_entity_type(const nlohmann::json& input, std::string_view key,
                                      const EntityScope& scope, const ToolContext& context) {
    auto id = agent::tool::parse_uuid_arg(input, key);
    if (!id) return std::unexpected(id.error());
    if (auto in_scope = check_entity_scope(scope, *id); !in_scope) return std::unexpected(in_scope.error());
    if (auto exists = agent::tool::check_entity_type_exists(context, *id); !exists)
        return std::unexpected(exists.error());
    return *id;
}

ToolError internal_error(const AppError& error) {
    return ToolError::internal(error.fmt());
}

std::optional<std::uint32_t> read_u32(const nlohmann::json& input, std::string_view key) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find(key);
    if (it == input.end()) return std::nullopt;
    if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
    if (it->is_number_integer()) {
        auto value = it->get<std::int64_t>();
        if (value < 0) return std::nullopt;
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value));
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> read_string_list(const nlohmann::json& input, std::string_view key) {
    if (!input.is_object()) return std::nullopt;
    auto it = input.find(key);
    if (it == input.end() || !it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& element : *it) {
        if (!element.is_string()) return std::nullopt;
        out.push_back(element.get<std::string>());
    }
    return out;
}

std::string pretty(const nlohmann::json& value, std::string_view fallback) {
    try {
        return value.dump(2);
    } catch (const nlohmann::json::exception&) {
        return std::string(fallback);
    }
}

std::string compact(const nlohmann::json& value, std::string_view fallback) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::string(fallback);
    }
}

std::vector<std::string> field_names(const nlohmann::json& field_definitions) {
    std::vector<std::string> names;
    if (!field_definitions.is_array()) return names;
    for (const auto& field : field_definitions) {
        if (!field.is_object()) continue;
        auto name = field.find("name");
        if (name != field.end() && name->is_string()) names.push_back(name->get<std::string>());
    }
    return names;
}

std::string rfc3339(UtcTime time) {
    using namespace std::chrono;
    auto day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss clock{time - day};
    auto micros = clock.subseconds().count();
    std::string fraction;
    if (micros % 1000 == 0 && micros != 0)
        fraction = fmt::format(".{:03}", micros / 1000);
    else if (micros != 0)
        fraction = fmt::format(".{:06}", micros);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count(), fraction);
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view kWhite = " \t\n\r\f\v";
    auto first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(kWhite) - first + 1));
}

}  // namespace orvel_backend::entity_tools
