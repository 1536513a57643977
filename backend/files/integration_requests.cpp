#include "files/integration_requests.hpp"

#include "core/record_codec.hpp"

namespace orvel_backend::models {

// The field tables read best one field per line.
// clang-format off

MORVEX_ENUM_VALUES(SearchScope, {Entities, "entities"}, {Files, "files"})
MORVEX_ENUM_VALUES(RagSearchScope, {Entities, "entities"}, {Files, "files"})

MORVEX_RECORD_FIELDS(InputEvent,
    required("kind", &R::kind),
    defaulted("x", &R::x),
    defaulted("y", &R::y),
    defaulted("dx", &R::dx),
    defaulted("dy", &R::dy),
    optional("text", &R::text),
    optional("key", &R::key),
    defaulted("modifiers", &R::modifiers))

MORVEX_RECORD_FIELDS(InputReq,
    required("events", &R::events))

MORVEX_RECORD_FIELDS(ExtractFieldReq,
    required("field", &R::field),
    required("selector", &R::selector),
    optional("attribute", &R::attribute))

MORVEX_RECORD_FIELDS(SaveReq,
    required("name", &R::name),
    required("target_entity_type_id", &R::target_entity_type_id),
    optional("field_mapping", &R::field_mapping),
    optional("write_mode", &R::write_mode),
    optional("allow_any_public_origin", &R::allow_any_public_origin),
    optional("container", &R::container),
    optional("fields", &R::fields))

MORVEX_RECORD_FIELDS(CostImport,
    required("input", &R::input),
    required("output", &R::output),
    optional("cache_read", &R::cache_read),
    optional("cache_write", &R::cache_write))

MORVEX_RECORD_FIELDS(CompatImport,
    optional("requires_reasoning_content_on_assistant_messages",
             &R::requires_reasoning_content_on_assistant_messages),
    optional("thinking_format", &R::thinking_format),
    optional("reasoning_effort_map", &R::reasoning_effort_map))

MORVEX_RECORD_FIELDS(ModelImport,
    required("id", &R::id),
    optional("name", &R::name),
    optional("context_window", &R::context_window),
    optional("max_tokens", &R::max_tokens),
    optional("reasoning", &R::reasoning),
    optional("cost", &R::cost),
    optional("compat", &R::compat))

MORVEX_RECORD_FIELDS(ProviderImport,
    optional("base_url", &R::base_url),
    optional("api", &R::api),
    optional("api_key", &R::api_key),
    defaulted("models", &R::models))

MORVEX_RECORD_FIELDS(BulkImportModelsRequest,
    required("providers", &R::providers))

MORVEX_RECORD_FIELDS(ModelOverride,
    required("provider", &R::provider),
    required("model", &R::model))

MORVEX_RECORD_FIELDS(SyncChange,
    optional("source_history_id", &R::source_history_id),
    required("entity_type_id", &R::entity_type_id),
    required("row_id", &R::row_id),
    required("change_type", &R::change_type),
    optional("data", &R::data),
    optional("field_metadata", &R::field_metadata),
    optional("document", &R::document),
    optional("created_at", &R::created_at),
    optional("updated_at", &R::updated_at))

MORVEX_RECORD_FIELDS(SyncPushRequest,
    required("changes", &R::changes))

MORVEX_RECORD_FIELDS(SchemaChange,
    required("entity_type_id", &R::entity_type_id),
    required("change_type", &R::change_type),
    required("data", &R::data))

MORVEX_RECORD_FIELDS(SchemaPushRequest,
    required("changes", &R::changes))

MORVEX_RECORD_FIELDS(SearchRequest,
    required("q", &R::q),
    defaulted("scope", &R::scope),
    optional("entity_type_ids", &R::entity_type_ids),
    optional("group_ids", &R::group_ids),
    defaulted("roots", &R::roots),
    optional("root_filter", &R::root_filter),
    optional("path_prefix", &R::path_prefix),
    defaulted("file_names_only", &R::file_names_only),
    optional("limit", &R::limit),
    optional("offset", &R::offset))

MORVEX_RECORD_FIELDS(RagSearchRequest,
    required("query", &R::query),
    optional("top_k", &R::top_k),
    optional("threshold", &R::threshold),
    optional("parent_depth", &R::parent_depth),
    optional("include_siblings", &R::include_siblings),
    optional("scope", &R::scope),
    optional("entity_type_ids", &R::entity_type_ids),
    optional("folder_paths", &R::folder_paths))

MORVEX_RECORD_FIELDS(ReferencingRowsRequest,
    required("roots", &R::roots),
    required("path", &R::path))

MORVEX_RECORD_FIELDS(MappingEntry,
    required("source", &R::source),
    optional("target", &R::target))

MORVEX_RECORD_FIELDS(SaveMappingRequest,
    required("entity_type_id", &R::entity_type_id),
    optional("workbook_label", &R::workbook_label),
    optional("sheet_name", &R::sheet_name),
    required("mapping", &R::mapping),
    optional("key_field", &R::key_field))

// clang-format on

}  // namespace orvel_backend::models
