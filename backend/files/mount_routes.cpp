#include "files/mount.hpp"

#include "app/mount.hpp"
#include "files/file_operation_routes.hpp"
#include "files/file_settings_routes.hpp"
#include "files/file_socket_routes.hpp"
#include "files/filesystem_routes.hpp"
#include "files/folder_binding_routes.hpp"
#include "files/tag_routes.hpp"
#include "files/uid_routes.hpp"

namespace orvel_backend::files {

void mount_routes(http::Router& router, const AppState& state) {
    router.post("/api/filesystem/list", lib::with_state(state, routes::filesystem::list_directory));
    router.post("/api/filesystem/read", lib::with_state(state, routes::filesystem::read_file));
    router.post("/api/filesystem/write", lib::with_state(state, routes::filesystem::write_file));
    router.post("/api/filesystem/symbols", lib::with_state(state, routes::filesystem::list_symbols));
    router.post("/api/filesystem/create_file", lib::with_state(state, routes::filesystem::create_file));
    router.post("/api/filesystem/create_folder", lib::with_state(state, routes::filesystem::create_folder));
    router.post("/api/filesystem/move", lib::with_state(state, routes::filesystem::move_path));
    router.post("/api/filesystem/delete", lib::with_state(state, routes::filesystem::delete_path));
    router.get("/api/filesystem/ws", lib::with_state(state, routes::filesystem::file_events_socket));
    router.get("/api/filesystem/uid/find-by-uid", lib::with_state(state, routes::filesystem::find_by_uid));
    router.post("/api/filesystem/uid/rebuild-index",
                lib::with_state(state, routes::filesystem::rebuild_uid_index));
    router.post("/api/filesystem/uid/referencing-rows",
                lib::with_state(state, routes::filesystem::referencing_rows));

    namespace tags = routes::tag_bindings;
    router.get("/api/automation/tag-bindings", lib::with_state(state, tags::list_bindings));
    router.post("/api/automation/tag-bindings", lib::with_state(state, tags::create_binding));
    router.patch("/api/automation/tag-bindings/{id}", lib::with_state(state, tags::update_binding));
    router.del("/api/automation/tag-bindings/{id}", lib::with_state(state, tags::delete_binding));
    router.get("/api/automation/ignored-tags", lib::with_state(state, tags::list_ignored_tags));
    router.post("/api/automation/ignored-tags", lib::with_state(state, tags::add_ignored_tag));
    router.del("/api/automation/ignored-tags/{tag}", lib::with_state(state, tags::remove_ignored_tag));
    router.post("/api/automation/tag-scan", lib::with_state(state, tags::scan_tags));

    namespace folder_bindings = routes::folder_bindings;
    router.get("/api/agent/folder-bindings", lib::with_state(state, folder_bindings::list_folder_bindings))
        .post("/api/agent/folder-bindings", lib::with_state(state, folder_bindings::create_folder_binding));
    router.del("/api/agent/folder-bindings/{id}", lib::with_state(state, folder_bindings::delete_folder_binding));
    router.get("/api/settings/files", lib::with_state(state, routes::file_settings::get_file_settings))
        .put("/api/settings/files", lib::with_state(state, routes::file_settings::update_file_settings));
}

}  // namespace orvel_backend::files
