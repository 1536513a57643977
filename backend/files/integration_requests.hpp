#pragma once

// Request bodies of the integration routes: the controlled browser, the model
// registry import, extraction runs, sync, search and retrieval, files and the
// spreadsheet import's column mappings.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/uuid.hpp"

namespace orvel_backend::models {

// The two kinds of item a search covers. The search and the retrieval
// routes each have their own type with the same values.
enum class SearchScope { Entities, Files };
MORVEX_ENUM(SearchScope);
enum class RagSearchScope { Entities, Files };
MORVEX_ENUM(RagSearchScope);

// Browser.

// One input event for the controlled browser page; `kind` is interpreted by
// the input handler, not here.
struct InputEvent {
    std::string kind;
    double x = 0;
    double y = 0;
    double dx = 0;
    double dy = 0;
    std::optional<std::string> text;
    std::optional<std::string> key;
    std::int64_t modifiers = 0;
};
MORVEX_RECORD(InputEvent);

// POST /api/browser/session/{id}/input.
struct InputReq {
    std::vector<InputEvent> events;
};
MORVEX_RECORD(InputReq);

// One value to extract from the page.
struct ExtractFieldReq {
    std::string field;
    std::string selector;
    std::optional<std::string> attribute;
};
MORVEX_RECORD(ExtractFieldReq);

// POST /api/browser/session/{id}/save.
struct SaveReq {
    std::string name;
    Uuid target_entity_type_id;
    std::optional<nlohmann::json> field_mapping;
    std::optional<std::string> write_mode;
    std::optional<bool> allow_any_public_origin;
    std::optional<std::string> container;
    std::optional<std::vector<ExtractFieldReq>> fields;
};
MORVEX_RECORD(SaveReq);

// Model registry import.

struct CostImport {
    double input = 0;
    double output = 0;
    std::optional<double> cache_read;
    std::optional<double> cache_write;
};
MORVEX_RECORD(CostImport);

struct CompatImport {
    std::optional<bool> requires_reasoning_content_on_assistant_messages;
    std::optional<std::string> thinking_format;
    std::optional<nlohmann::json> reasoning_effort_map;
};
MORVEX_RECORD(CompatImport);

struct ModelImport {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::int32_t> context_window;
    std::optional<std::int32_t> max_tokens;
    std::optional<bool> reasoning;
    std::optional<CostImport> cost;
    std::optional<CompatImport> compat;
};
MORVEX_RECORD(ModelImport);

struct ProviderImport {
    std::optional<std::string> base_url;
    std::optional<std::string> api;
    std::optional<std::string> api_key;
    std::vector<ModelImport> models;
};
MORVEX_RECORD(ProviderImport);

// POST /api/settings/models/import: providers by name; their order in the
// body carries no meaning.
struct BulkImportModelsRequest {
    std::map<std::string, ProviderImport> providers;
};
MORVEX_RECORD(BulkImportModelsRequest);

// Extraction runs.

// The `model_override` of the extraction run bodies. An empty model passes
// the reader; the handlers refuse it.
struct ModelOverride {
    std::string provider;
    std::string model;
};
MORVEX_RECORD(ModelOverride);

// Sync.

// One change of an entity row. `change_type` and the two timestamps are text
// as the sending side wrote them.
struct SyncChange {
    std::optional<Uuid> source_history_id;
    Uuid entity_type_id;
    Uuid row_id;
    std::string change_type;
    std::optional<nlohmann::json> data;
    std::optional<nlohmann::json> field_metadata;
    std::optional<std::string> document;
    std::optional<std::string> created_at;
    std::optional<std::string> updated_at;
};
MORVEX_RECORD(SyncChange);

// POST /api/sync/push.
struct SyncPushRequest {
    std::vector<SyncChange> changes;
};
MORVEX_RECORD(SyncPushRequest);

// One change of an entity type definition; `data` is required and null is a value.
struct SchemaChange {
    Uuid entity_type_id;
    std::string change_type;
    nlohmann::json data;
};
MORVEX_RECORD(SchemaChange);

// POST /api/sync/push-schema.
struct SchemaPushRequest {
    std::vector<SchemaChange> changes;
};
MORVEX_RECORD(SchemaPushRequest);

// Search and retrieval.

// POST /api/search.
struct SearchRequest {
    std::string q;
    std::vector<SearchScope> scope;
    std::optional<std::vector<Uuid>> entity_type_ids;
    std::optional<std::vector<Uuid>> group_ids;
    std::vector<std::string> roots;
    std::optional<std::vector<std::string>> root_filter;
    std::optional<std::string> path_prefix;
    bool file_names_only = false;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
};
MORVEX_RECORD(SearchRequest);

// POST /api/rag/search.
struct RagSearchRequest {
    std::string query;
    std::optional<std::int64_t> top_k;
    std::optional<double> threshold;
    std::optional<std::int32_t> parent_depth;
    std::optional<bool> include_siblings;
    std::optional<std::vector<RagSearchScope>> scope;
    std::optional<std::vector<Uuid>> entity_type_ids;
    std::optional<std::vector<std::string>> folder_paths;
};
MORVEX_RECORD(RagSearchRequest);

// Files.

// POST /api/filesystem/uid/referencing-rows.
struct ReferencingRowsRequest {
    std::vector<std::string> roots;
    std::string path;
};
MORVEX_RECORD(ReferencingRowsRequest);

// Spreadsheet import.

// One spreadsheet column of a saved mapping; it is read back with the same
// keys when an import runs again from the mapping.
struct MappingEntry {
    std::string source;
    std::optional<std::string> target;
};
MORVEX_RECORD(MappingEntry);

// POST /api/orchestration/excel-import/mappings.
struct SaveMappingRequest {
    Uuid entity_type_id;
    std::optional<std::string> workbook_label;
    std::optional<std::string> sheet_name;
    std::vector<MappingEntry> mapping;
    std::optional<std::string> key_field;
};
MORVEX_RECORD(SaveMappingRequest);

}  // namespace orvel_backend::models
