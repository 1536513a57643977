#include "workspace/seed_routes.hpp"

#include <fmt/format.h>

#include "app/extract.hpp"
#include "core/gzip.hpp"
#include "core/record.hpp"
#include "app/mount.hpp"
#include "entities/orchestration_frame.hpp"
#include "workspace/seed_import_service.hpp"

namespace orvel_backend::routes::snapshots {
namespace {

using lib::with_state;
using routes::orchestration::handler_frame;

Result<http::Response> apply_seed(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto bundle = EXTRACT(json_record<models::SeedExport>(request));
    auto result = TRY(
        services::seed_service::import_seed(frame.pool, frame.user, bundle, models::SeedImportMode::Merge));
    return json_response(result, 201);
}

// Large bundles arrive as files; the route admits bodies this large, and a
// gzip file may not unpack to more.
constexpr std::size_t kSeedFileLimit = 512u * 1024 * 1024;

Result<http::Response> import_seed_file(http::Request& request, const AppState& state) {
    auto frame = TRY(handler_frame(request, state));
    auto query = EXTRACT(http::query_params(request));
    auto mode = models::SeedImportMode::Merge;
    if (auto text = query.get("mode")) {
        if (*text == "merge")
            mode = models::SeedImportMode::Merge;
        else if (*text == "skip_duplicates")
            mode = models::SeedImportMode::SkipDuplicates;
        else if (*text == "replace")
            mode = models::SeedImportMode::Replace;
        else
            return http::query_rejection(fmt::format(
                "Failed to deserialize query string: mode: unknown variant `{}`, expected one of `merge`, "
                "`skip_duplicates`, `replace`",
                *text));
    }
    auto fields = http::multipart_fields(request);
    if (!fields) return std::unexpected(AppError::bad_request("Multipart error: " + fields.error().body));
    const http::MultipartField* file = nullptr;
    for (const auto& field : *fields)
        if (field.name == "file") {
            file = &field;
            break;
        }
    if (file == nullptr) return std::unexpected(AppError::bad_request("Missing 'file' field in upload"));
    auto name = file->filename.value_or("upload.json");

    std::string unpacked;
    std::string_view text = file->data;
    if (gzip::is_gzip(text)) {
        auto inflated = gzip::decompress(text, kSeedFileLimit);
        if (!inflated) return std::unexpected(AppError::bad_request("gzip decode failed: " + inflated.error()));
        unpacked = std::move(*inflated);
        text = unpacked;
    }
    auto bundle = record::read<models::SeedExport>(text);
    if (!bundle)
        return std::unexpected(AppError::bad_request(
            fmt::format("Failed to parse seed file '{}': {}", name, bundle.error().message())));
    auto result = TRY(services::seed_service::import_seed(frame.pool, frame.user, *bundle, mode));
    return json_response(result, 201);
}

}  // namespace

http::Router seed_import_router(const AppState& state) {
    http::Router router;
    router.post("/seed", with_state(state, apply_seed));
    router.post("/seed/import", with_state(state, import_seed_file), {.body_limit = kSeedFileLimit});
    return router;
}

}  // namespace orvel_backend::routes::snapshots
