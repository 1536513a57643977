#include "agent/end_of_run_row_updates.hpp"

#include <fmt/format.h>

namespace orvel_backend::models {

std::optional<EndOfRunRowUpdate> read_end_of_run_row_update(const nlohmann::json& value) {
    if (value.is_array()) {
        if (value.size() != 2 || !value[0].is_string()) return std::nullopt;
        return EndOfRunRowUpdate{value[0].get<std::string>(), value[1]};
    }
    if (!value.is_object()) return std::nullopt;
    auto column = value.find("column");
    auto written = value.find("value");
    if (column == value.end() || written == value.end() || !column->is_string()) return std::nullopt;
    return EndOfRunRowUpdate{column->get<std::string>(), *written};
}

std::optional<std::vector<EndOfRunRowUpdate>> read_end_of_run_row_updates(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<EndOfRunRowUpdate> updates;
    for (const auto& element : value) {
        auto update = read_end_of_run_row_update(element);
        if (!update) return std::nullopt;
        updates.push_back(std::move(*update));
    }
    return updates;
}

nlohmann::ordered_json to_json(const EndOfRunRowUpdate& update) {
    return nlohmann::ordered_json{{"column", update.column}, {"value", update.value}};
}

}  // namespace orvel_backend::models

namespace orvel_backend::services::end_of_run_row_updates {

std::optional<std::vector<EndOfRunRowUpdate>> resolve_end_of_run_row_updates(
    const std::optional<nlohmann::json>& workflow_config,
    const std::optional<std::vector<EndOfRunRowUpdate>>& given) {
    if (given) return *given;
    if (!workflow_config || !workflow_config->is_object()) return std::nullopt;
    auto list = workflow_config->find("end_of_run_row_updates");
    if (list == workflow_config->end()) return std::nullopt;
    auto updates = models::read_end_of_run_row_updates(*list);
    if (!updates || updates->empty()) return std::nullopt;
    return updates;
}

Result<void> apply_end_of_run_row_updates(row_storage::DbHandle handle,
                                          const row_storage::TypeStorage& storage, const Uuid& user_id,
                                          const Uuid& row_id, const std::vector<EndOfRunRowUpdate>& updates) {
    if (updates.empty()) return {};
    auto data = nlohmann::json::object();
    for (const auto& update : updates) {
        // System-managed fields have no column of their own: a write to one
        // would vanish without a word, so it is refused like an unknown name.
        const auto* field = models::entity_type::find_field_by_name(storage.fields, update.column);
        if (!field || models::entity_type::is_default_column(*field))
            return std::unexpected(AppError::bad_request(fmt::format(
                "End-of-run row update names no writable field of this entity type: {}", update.column)));
        data[update.column] = update.value;
    }
    TRY(row_storage::update_row(handle, storage, user_id, row_id,
                                row_storage::RowChange{.data = std::move(data)}));
    return {};
}

}  // namespace orvel_backend::services::end_of_run_row_updates
