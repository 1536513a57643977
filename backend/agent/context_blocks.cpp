#include "agent/context_blocks.hpp"

#include <filesystem>
#include <vector>

#include "agent/checklist_block.hpp"
#include "agent/experience_context.hpp"
#include "agent/pending_changes_block.hpp"
#include "agent/project_context_blocks.hpp"
#include "agent/project_map.hpp"
#include "core/log.hpp"

namespace orvel_backend::agent::context_blocks {

namespace {

void insert_if(context_assembly::AssembledContext& context, std::optional<agentic_loop::ContextPair> pair) {
    if (pair) agentic_loop::insert_context_pair(context, std::move(*pair));
}

}  // namespace

void inject_context_blocks(context_assembly::AssembledContext& context, const BlockInputs& inputs) {
    if (inputs.session_id) {
        checklist_block::inject_checklist_block(inputs.pool, *inputs.session_id, context);
        pending_changes_block::inject_pending_changes_block(inputs.user.value, *inputs.session_id, context);
    }
    experience_context::project_experience_block(context, inputs.allowed_roots);

    std::optional<std::filesystem::path> root;
    if (!inputs.allowed_roots.empty()) root = std::filesystem::path(inputs.allowed_roots.front());
    if (root) {
        auto mapped = project_map::build_project_map({*root}, context);
        if (!mapped)
            log::emit(log::Level::Warn, "orvel_backend::agent::agentic_loop",
                      "project_map injection failed \u2014 continuing without it",
                      {log::field("error", mapped.error().message())});
        insert_if(context, project_context_blocks::project_config_block(inputs.pool, inputs.user, *root));
        insert_if(context, project_context_blocks::agent_instructions_block(*root));
    }
    if (inputs.error_log) error_log::render_error_log_block(context, *inputs.error_log);
    if (root) insert_if(context, project_context_blocks::working_doc_template_block(*root));
    if (inputs.session_id)
        insert_if(context, project_context_blocks::session_working_document_block(*inputs.session_id));
}

}  // namespace orvel_backend::agent::context_blocks
