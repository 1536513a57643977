#include "workspace/output_field_mappings.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace orvel_backend::services::unified_workflow_run_service {
namespace {

using models::OutputFieldMappingType;
using nlohmann::json;

// The input row's field named by "alias.field" (the field name may hold
// further dots); none when any part is missing.
const json* copied_field(const std::optional<std::string>& source, const std::map<std::string, json>& aliases) {
    if (!source) return nullptr;
    auto dot = source->find('.');
    if (dot == std::string::npos) return nullptr;
    auto row = aliases.find(source->substr(0, dot));
    if (row == aliases.end() || !row->second.is_object()) return nullptr;
    auto field = row->second.find(source->substr(dot + 1));
    return field == row->second.end() ? nullptr : &*field;
}

}  // namespace

json apply_output_field_mappings(const std::vector<models::OutputFieldMapping>& mappings,
                                 const std::map<std::string, json>& aliases, json values,
                                 std::chrono::system_clock::time_point today) {
    if (!values.is_object()) return values;
    for (const auto& mapping : mappings) {
        switch (mapping.mapping_type) {
            case OutputFieldMappingType::Static:
                if (mapping.value && !mapping.value->is_null()) values[mapping.field_name] = *mapping.value;
                break;
            case OutputFieldMappingType::CopyField:
                if (const auto* field = copied_field(mapping.source, aliases)) values[mapping.field_name] = *field;
                break;
            case OutputFieldMappingType::CurrentDate:
                values[mapping.field_name] = fmt::format("{:%Y-%m-%d}", std::chrono::floor<std::chrono::seconds>(today));
                break;
        }
    }
    return values;
}

}  // namespace orvel_backend::services::unified_workflow_run_service
