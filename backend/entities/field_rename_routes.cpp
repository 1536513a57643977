#include "entities/field_rename_routes.hpp"

#include "app/extract.hpp"
#include "core/record_codec.hpp"
#include "entities/field_rename.hpp"
#include "entities/orchestration_frame.hpp"

namespace orvel_backend::routes::orchestration {

struct RenameFieldRequest {
    std::string old_name;
    std::string new_name;
};
MORVEX_RECORD(RenameFieldRequest);

// clang-format off
MORVEX_RECORD_FIELDS(RenameFieldRequest,
    required("old_name", &R::old_name),
    required("new_name", &R::new_name))
// clang-format on

Result<http::Response> rename_field(http::Request& request, const AppState& state) {
    namespace entity_type_service = services::entity_type_service;
    auto frame = TRY(handler_frame(request, state));
    auto id = EXTRACT(path_uuid(request, "id"));
    auto body = EXTRACT(json_record<RenameFieldRequest>(request));
    auto renamed = TRY(entity_type_service::rename_field(frame.pool, frame.user, entity_type_service::EntityTypeId(id),
                                                         body.old_name, body.new_name));
    return json_response(renamed);
}

}  // namespace orvel_backend::routes::orchestration
