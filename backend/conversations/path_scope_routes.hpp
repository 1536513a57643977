#pragma once

// PATCH /api/agent/conversations/{id}/paths: replaces the files and folders a
// conversation reads, optionally its writable folders and its primary folder,
// and whether its file tools are fenced to them. Every path must lie inside
// the folders the user granted in Settings (reads in read grants, writable
// folders in write grants) and is stored canonical, so a link cannot lead
// the agent out later. The next turn, built from the stored row, takes the
// new scope; a running turn keeps its own.

#include "app/app_state.hpp"
#include "core/result.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::agent {

inline constexpr std::string_view kScopedModeNeedsPaths =
    "scope_to_paths requires at least one input_files or input_folders entry";
inline constexpr std::string_view kPrimaryFolderNotScoped =
    "primary_folder must be one of the conversation's scoped folders";

// 200 with {input_files, input_folders, scope_to_paths, status "ok",
// write_folders} as stored.
Result<http::Response> set_path_scope(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::agent
