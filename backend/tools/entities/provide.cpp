#include "tools/entities/provide.hpp"

#include "agent/tool_implementations.hpp"
#include "tools/entities/column_proposal_tools.hpp"
#include "tools/entities/entity_read_tools.hpp"
#include "tools/entities/fulltext_search_tool.hpp"
#include "tools/entities/query_tools.hpp"
#include "tools/entities/entity_type_creation_tool.hpp"
#include "tools/entities/relationship_tools.hpp"
#include "tools/entities/stash_notices.hpp"
#include "tools/entities/row_proposal_tools.hpp"
#include "tools/entities/scope_extension_tool.hpp"

namespace orvel_backend::entity_tools {

void provide_executors() {
    namespace impl = agent::tool_implementations;
    impl::provide("list_entity_types", list_entity_types);
    impl::provide("get_entity_type", get_entity_type);
    impl::provide("get_row", get_row);
    impl::provide("list_rows", list_rows);
    impl::provide("search_rows", search_rows);
    impl::provide("query_rows", query_rows);
    impl::provide("aggregate", aggregate);
    impl::provide("get_named_aggregates", get_named_aggregates);
    impl::provide("fulltext_search", fulltext_search);
    impl::provide_stash_summary("list_rows", row_summary);
    impl::provide_stash_summary("search_rows", search_summary);
    impl::provide_stash_summary("fulltext_search", fulltext_summary);
    impl::provide("create_row", execute_create_row);
    impl::provide("update_row", execute_update_row);
    impl::provide("add_column", execute_add_column);
    impl::provide("rename_column", execute_rename_column);
    impl::provide("add_reference_column", execute_add_reference_column);
    impl::provide("create_entity_type", execute_create_entity_type);
    impl::provide("list_relationships", execute_list_relationships);
    impl::provide("get_linked_rows", execute_get_linked_rows);
    impl::provide("request_scope_extension", execute_request_scope_extension);
}

}  // namespace orvel_backend::entity_tools
