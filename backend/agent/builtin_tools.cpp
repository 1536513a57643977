#include "agent/builtin_tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>
#include <span>

#include "agent/registry.hpp"
#include "agent/tool_implementations.hpp"

namespace orvel_backend::agent::builtin_tools {
namespace {

using tool::EffectKind;
using tool::Source;
using tool::SourceKind;
using tool::ToolCategory;
using tool::ToolEffect;
using C = ToolCategory;

// One tool as data. `parameters` lists the input's properties as
// "name:type" separated by commas, a trailing "!" marking a required one;
// the types are JSON Schema types plus "uuid" (a string in UUID form).
struct Spec {
    std::string_view name;
    ToolCategory category;
    std::string_view description;
    std::string_view parameters;
};

// Base group, in registration order. One tool a line, whatever its length.
// clang-format off
constexpr Spec kBase[] = {
    {"list_entity_types", C::EntityRead, "List the entity types in the conversation's scope with their ids, names and fields.", ""},
    {"get_entity_type", C::EntityRead, "Read one entity type: its name, description and field definitions.", "entity_type_id:uuid!"},
    {"list_rows", C::EntityRead, "List rows of an entity type, newest first, with paging.", "entity_type_id:uuid!,limit:integer,offset:integer"},
    {"get_row", C::EntityRead, "Read one row of an entity type by its id.", "entity_type_id:uuid!,row_id:uuid!"},
    {"search_rows", C::EntityRead, "Search the rows of an entity type for a text.", "entity_type_id:uuid!,query:string!,limit:integer"},
    {"create_row", C::EntityWrite, "Propose a new row for an entity type; the change waits for review unless auto-approve is on.", "entity_type_id:uuid!,data:object!"},
    {"update_row", C::EntityWrite, "Propose changes to fields of an existing row.", "entity_type_id:uuid!,row_id:uuid!,data:object!"},
    {"add_column", C::Schema, "Add a field to an entity type.", "entity_type_id:uuid!,name:string!,field_type:string!,description:string"},
    {"request_scope_extension", C::Schema, "Ask the user to let this conversation read or change more entity types or folders.", "entity_type_ids:array,paths:array,reason:string!"},
    {"create_entity_type", C::Schema, "Create a new entity type with its fields.", "name:string!,description:string,fields:array!"},
    {"add_reference_column", C::Schema, "Add a field that refers to rows of another entity type.", "entity_type_id:uuid!,name:string!,target_entity_type_id:uuid!"},
    {"rename_column", C::Schema, "Rename a field of an entity type.", "entity_type_id:uuid!,old_name:string!,new_name:string!"},
    {"query_rows", C::Query, "Filter, sort and page the rows of an entity type by field conditions.", "entity_type_id:uuid!,filters:array,sort:array,limit:integer,offset:integer"},
    {"read_tool_result", C::Query, "Read the body of a stashed tool result by its ref_id, whole or sliced.", "ref_id:string!,head_bytes:integer,tail_bytes:integer"},
    {"delegate_task", C::Orchestration, "Hand a self-contained task to a worker agent and receive its answer.", "task:string!,persona_id:uuid,enabled_tools:array"},
    {"spawn_subagents", C::Orchestration, "Run several independent sub-agents in parallel and collect their answers.", "tasks:array!"},
    {"add_checklist_item", C::Orchestration, "Add an item to this conversation's checklist.", "text:string!,position:integer"},
    {"mark_in_progress", C::Orchestration, "Mark a checklist item as the one being worked on.", "item_id:uuid!"},
    {"complete_checklist_item", C::Orchestration, "Mark a checklist item as done.", "item_id:uuid!,note:string"},
    {"skip_checklist_item", C::Orchestration, "Mark a checklist item as skipped, with the reason.", "item_id:uuid!,reason:string!"},
    {"list_relationships", C::Relationship, "List the relationships defined from or to an entity type.", "entity_type_id:uuid!"},
    {"get_linked_rows", C::Relationship, "Read the rows linked to a row through its relationships.", "row_id:uuid!,relationship_id:uuid"},
    {"web_search", C::Web, "Search the web and return the top results with titles, addresses and snippets.", "query:string!,max_results:integer"},
    {"web_search_gemini", C::Web, "Answer a question from a web search grounded by the Gemini API, with sources.", "query:string!"},
    {"fetch_url", C::Web, "Fetch a web page and return its readable text.", "url:string!"},
    {"spatial_search", C::Search, "Find features of the spatial layers near a place or inside an area.", "layer:string,latitude:number,longitude:number,radius_meters:number,bbox:array"},
    {"get_layer_feature", C::Search, "Read one feature of a spatial layer with its attributes.", "layer:string!,feature_id:string!"},
    {"geocode_place", C::Search, "Turn a place name or address into coordinates.", "query:string!"},
    {"youtube_transcript_fetcher", C::Web, "Fetch the transcript of a YouTube video.", "url:string!,language:string"},
    {"ingest_youtube_url", C::Filesystem, "Summarise a YouTube video and write the notes into a folder.", "url:string!,output_folder:string!"},
    {"aggregate", C::Query, "Count, sum, average or group the rows of an entity type.", "entity_type_id:uuid!,metrics:array!,group_by:array,filters:array"},
    {"get_named_aggregates", C::Query, "Read the saved aggregates of an entity type with their current values.", "entity_type_id:uuid!"},
    {"grep", C::Query, "Search files under a folder for a regular expression.", "path:string!,pattern:string!,glob:string,max_results:integer"},
    {"fulltext_search", C::Query, "Search the text of every row in scope.", "query:string!,limit:integer"},
    {"http_request", C::Web, "Send an HTTP request to an allowed host and return the status, headers and body.", "method:string!,url:string!,headers:object,body:string"},
    {"post_to_linkedin", C::Integrations, "Post a text to the user's LinkedIn account.", "text:string!"},
    {"send_email", C::Integrations, "Send an email from the user's connected account.", "to:string!,subject:string!,body:string!,cc:array"},
    {"send_telegram_message", C::Integrations, "Send a Telegram message to a chat.", "chat_id:string!,text:string!"},
    {"submit_reddit_post", C::Integrations, "Submit a post to a subreddit.", "subreddit:string!,title:string!,body:string"},
    {"list_skills", C::Skills, "List the skills in the user's library.", ""},
    {"load_skill", C::Skills, "Load the instructions of a skill.", "name:string!"},
    {"update_working_doc", C::Skills, "Replace the working document of the running protocol session.", "content:string!"},
    {"search_docs", C::Docs, "Search the product's built-in documentation.", "query:string!"},
    {"load_doc", C::Docs, "Read one page of the built-in documentation.", "doc_id:string!"},
    {"list_protocols", C::Protocols, "List the protocols the user can run.", ""},
    {"start_protocol", C::Protocols, "Start a protocol session and receive its first question.", "protocol_id:uuid!"},
    {"submit_protocol_answer", C::Protocols, "Answer the current question of the running protocol.", "answer:string!"},
    {"abort_protocol", C::Protocols, "Stop the running protocol session.", "reason:string"},
    {"read_file", C::Filesystem, "Read a text file, whole or by line range.", "path:string!,start_line:integer,end_line:integer"},
    {"read_change_log", C::Filesystem, "Read the log of file changes this conversation made.", "limit:integer"},
    {"list_directory", C::Filesystem, "List the entries of a folder.", "path:string!,depth:integer"},
    {"read_file_with_extended_info", C::Filesystem, "Read a file together with its size, times and metadata.", "path:string!"},
    {"write_file", C::Filesystem, "Write a whole file; the change waits for review unless auto-approve is on.", "path:string!,content:string!"},
    {"edit_file", C::Filesystem, "Replace an exact text in a file.", "path:string!,old_text:string!,new_text:string!"},
    {"move_file", C::Filesystem, "Move or rename a file.", "source_path:string!,dest_path:string!"},
    {"delete_lines", C::Filesystem, "Delete a range of lines from a file.", "path:string!,start_line:integer!,end_line:integer!"},
    {"insert_lines", C::Filesystem, "Insert lines into a file before a given line.", "path:string!,line:integer!,content:string!"},
    {"discard_pending_change", C::Filesystem, "Withdraw a staged file change that is waiting for review.", "pending_change_id:uuid!"},
    {"read_markdown_frontmatter", C::Filesystem, "Read the front matter of a Markdown file.", "path:string!"},
    {"update_markdown_frontmatter", C::Filesystem, "Set or remove keys of a Markdown file's front matter.", "path:string!,set:object,remove:array"},
    {"preview_connector", C::Library, "Try a connector definition against its source without saving it.", "definition:object!"},
    {"create_connector", C::Library, "Save a connector definition to the library.", "name:string!,definition:object!"},
    {"create_schedule", C::Library, "Schedule a workflow or connector to run repeatedly.", "target_id:uuid!,cron:string!"},
    {"list_connectors", C::Library, "List the connectors in the library.", ""},
    {"call_connector", C::Library, "Run a saved connector and return its result.", "connector_id:uuid!,input:object"},
    {"list_mcp_servers", C::Library, "List the MCP servers the user registered.", ""},
    {"create_skill", C::Authoring, "Create a skill in the library.", "name:string!,description:string,content:string!"},
    {"update_skill", C::Authoring, "Change a skill of the library.", "skill_id:uuid!,name:string,description:string,content:string"},
    {"delete_skill", C::Authoring, "Delete a skill of the library.", "skill_id:uuid!"},
    {"create_tool_preset", C::Authoring, "Create a tool preset.", "name:string!,included_categories:array,also_include:array,also_exclude:array,mcp_servers:array"},
    {"update_tool_preset", C::Authoring, "Change a tool preset.", "preset_id:uuid!,name:string,included_categories:array,also_include:array,also_exclude:array,mcp_servers:array"},
    {"delete_tool_preset", C::Authoring, "Delete a tool preset.", "preset_id:uuid!"},
    {"create_persona", C::Authoring, "Create a persona.", "name:string!,instructions:string!,tool_preset_id:uuid"},
    {"update_persona", C::Authoring, "Change a persona.", "persona_id:uuid!,name:string,instructions:string,tool_preset_id:uuid"},
    {"delete_persona", C::Authoring, "Delete a persona.", "persona_id:uuid!"},
    {"create_template", C::Authoring, "Create a prompt template.", "name:string!,content:string!"},
    {"update_template", C::Authoring, "Change a prompt template.", "template_id:uuid!,name:string,content:string"},
    {"delete_template", C::Authoring, "Delete a prompt template.", "template_id:uuid!"},
    {"create_file_template", C::Authoring, "Create a file template.", "name:string!,content:string!"},
    {"update_file_template", C::Authoring, "Change a file template.", "template_id:uuid!,name:string,content:string"},
    {"delete_file_template", C::Authoring, "Delete a file template.", "template_id:uuid!"},
    {"create_protocol", C::Authoring, "Create a protocol.", "name:string!,definition:object!"},
    {"update_protocol", C::Authoring, "Change a protocol.", "protocol_id:uuid!,name:string,definition:object"},
    {"delete_protocol", C::Authoring, "Delete a protocol.", "protocol_id:uuid!"},
    {"create_workflow", C::Authoring, "Create a workflow.", "name:string!,definition:object!"},
    {"update_workflow", C::Authoring, "Change a workflow.", "workflow_id:uuid!,name:string,definition:object"},
    {"delete_workflow", C::Authoring, "Delete a workflow.", "workflow_id:uuid!"},
    {"list_agent_tools", C::Authoring, "List every tool the agent has, with its category, effects, risk tier and input schema.", ""},
    {"list_tool_presets", C::Authoring, "List the user's tool presets.", ""},
    {"get_tool_preset", C::Authoring, "Read one tool preset.", "preset_id:uuid!"},
    {"list_personas", C::Authoring, "List the user's personas.", ""},
    {"get_persona", C::Authoring, "Read one persona.", "persona_id:uuid!"},
    {"list_templates", C::Authoring, "List the user's prompt templates.", ""},
    {"get_template", C::Authoring, "Read one prompt template.", "template_id:uuid!"},
    {"list_file_templates", C::Authoring, "List the user's file templates.", ""},
    {"get_file_template", C::Authoring, "Read one file template.", "template_id:uuid!"},
    {"list_workflows", C::Authoring, "List the user's workflows.", ""},
    {"get_workflow", C::Authoring, "Read one workflow.", "workflow_id:uuid!"},
};

// Local group, in registration order.
constexpr Spec kLocal[] = {
    {"rag_search", C::Search, "Search the local document index for passages relevant to a question.", "query:string!,limit:integer"},
    {"browser_navigate", C::Browser, "Open an address in the controlled browser.", "url:string!"},
    {"browser_read", C::Browser, "Read the visible text of the current page.", ""},
    {"browser_click", C::Browser, "Click an element of the current page.", "selector:string!"},
    {"browser_type", C::Browser, "Type text into an element of the current page.", "selector:string!,text:string!"},
    {"browser_paste", C::Browser, "Paste text into an element of the current page.", "selector:string!,text:string!"},
    {"browser_wait", C::Browser, "Wait for an element or a number of milliseconds.", "selector:string,milliseconds:integer"},
    {"browser_extract", C::Browser, "Extract structured data from the current page.", "selectors:object!"},
    {"browser_scroll", C::Browser, "Scroll the current page.", "direction:string!,amount:integer"},
    {"browser_snapshot", C::Browser, "Take an accessibility snapshot of the current page.", ""},
    {"browser_find", C::Browser, "Find elements of the current page by text.", "text:string!"},
    {"vault_list_logins", C::Browser, "List the stored site logins, without their secrets.", ""},
    {"browser_login", C::Browser, "Sign in to a site with a stored login.", "login_id:uuid!"},
    {"save_browsing_playbook", C::Browser, "Save the steps just taken in the browser as a reusable playbook.", "name:string!,steps:array!"},
    {"save_browser_connector", C::Library, "Save a browser-driven connector to the library.", "name:string!,definition:object!"},
    {"list_mcp_tools", C::Library, "List the tools of a registered MCP server.", "server_id:uuid!"},
    {"call_mcp_tool", C::Library, "Call a tool of a registered MCP server.", "server_id:uuid!,tool_name:string!,arguments:object"},
    {"execute_command", C::Execution, "Run a shell command in a working folder and return its output.", "command:string!,working_dir:string!,timeout_seconds:integer"},
    {"verify_edits", C::Execution, "Run the project's checks over the files this conversation changed.", ""},
    {"start_background_process", C::Execution, "Start a long-running command in the background.", "command:string!,working_dir:string!"},
    {"background_process", C::Execution, "Read the output of a background process or stop it.", "handle:string!,action:string!"},
    {"record_experience", C::Skills, "Record a lesson learned for later conversations.", "title:string!,content:string!"},
    {"search_experiences", C::Skills, "Search the recorded lessons.", "query:string!"},
};
// clang-format on

nlohmann::json input_schema(std::string_view parameters) {
    nlohmann::json properties = nlohmann::json::object();
    nlohmann::json required = nlohmann::json::array();
    while (!parameters.empty()) {
        auto comma = parameters.find(',');
        auto item = parameters.substr(0, comma);
        parameters = comma == std::string_view::npos ? std::string_view() : parameters.substr(comma + 1);
        bool is_required = item.ends_with('!');
        if (is_required) item.remove_suffix(1);
        auto colon = item.find(':');
        auto key = std::string(item.substr(0, colon));
        auto type = item.substr(colon + 1);
        nlohmann::json property;
        if (type == "uuid") {
            property = {{"type", "string"}, {"format", "uuid"}};
        } else {
            property = {{"type", type}};
            if (type == "array") property["items"] = nlohmann::json::object();
        }
        properties[key] = std::move(property);
        if (is_required) required.push_back(key);
    }
    nlohmann::json schema = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

ToolEffect effect(EffectKind kind, Source source = {}, Source domain = {}, std::string label = {}) {
    return ToolEffect{kind, std::move(source), std::move(domain), std::move(label)};
}
ToolEffect surface(EffectKind kind, std::string label) {
    return effect(kind, {}, {}, std::move(label));
}
ToolEffect http(std::string_view method, Source domain) {
    return effect(EffectKind::OutboundHttp, Source::literal(std::string(method)), std::move(domain));
}
ToolEffect action(std::string channel, Source recipient) {
    return effect(EffectKind::ExternalAction, std::move(recipient), {}, std::move(channel));
}

struct EffectRule {
    std::vector<std::string_view> tools;
    std::vector<ToolEffect> effects;
};

const std::vector<EffectRule>& effect_rules() {
    static const std::vector<EffectRule> rules = [] {
        using K = EffectKind;
        auto in = [](const char* pointer) { return Source::from_input(pointer); };
        auto guard = Source::of(SourceKind::InSsrfAllowlist);
        auto gemini = Source::literal("generativelanguage.googleapis.com");
        auto video = Source::literal("www.youtube.com");
        return std::vector<EffectRule>{
            {{"list_entity_types", "get_row", "get_linked_rows", "fulltext_search"},
             {effect(K::ReadEntityType, Source::of(SourceKind::InScope))}},
            {{"get_entity_type", "list_rows", "search_rows", "query_rows", "aggregate",
              "get_named_aggregates", "list_relationships"},
             {effect(K::ReadEntityType, in("/entity_type_id"))}},
            {{"create_row", "update_row"}, {effect(K::WriteEntityType, in("/entity_type_id"))}},
            {{"add_column", "add_reference_column", "rename_column"},
             {effect(K::SchemaModify, in("/entity_type_id"))}},
            {{"create_entity_type"}, {effect(K::SchemaModify, in("/name"))}},
            {{"web_search", "fetch_url", "browser_navigate", "browser_click"}, {http("GET", guard)}},
            {{"browser_login"}, {http("POST", guard)}},
            {{"http_request"}, {effect(K::OutboundHttp, in("/method"), guard)}},
            {{"web_search_gemini"}, {http("POST", gemini)}},
            {{"geocode_place"}, {http("GET", Source::literal("nominatim.openstreetmap.org"))}},
            {{"youtube_transcript_fetcher"}, {http("POST", video), http("GET", video)}},
            {{"ingest_youtube_url"},
             {effect(K::WritePath, in("/output_folder")), http("POST", gemini), http("GET", video)}},
            {{"send_email"}, {action("email", in("/to"))}},
            {{"post_to_linkedin"}, {action("linked_in", Source::literal("your LinkedIn account"))}},
            {{"send_telegram_message"}, {action("telegram", in("/chat_id"))}},
            {{"submit_reddit_post"}, {action("reddit", in("/subreddit"))}},
            {{"read_file", "list_directory", "read_file_with_extended_info", "read_markdown_frontmatter",
              "grep"},
             {effect(K::ReadPath, in("/path"))}},
            {{"write_file", "edit_file", "delete_lines", "insert_lines", "update_markdown_frontmatter"},
             {effect(K::WritePath, in("/path"))}},
            {{"move_file"},
             {effect(K::ReadPath, in("/source_path")), effect(K::WritePath, in("/dest_path"))}},
            {{"search_experiences"}, {effect(K::ReadPath, Source::of(SourceKind::InReadAllowlist))}},
            {{"record_experience"}, {effect(K::WritePath, Source::of(SourceKind::InWriteAllowlist))}},
            {{"execute_command", "start_background_process"},
             {effect(K::ExecuteCommand, in("/working_dir"))}},
            {{"verify_edits", "background_process"},
             {effect(K::ExecuteCommand, Source::of(SourceKind::InWriteAllowlist))}},
            {{"search_docs", "load_doc"}, {surface(K::ReadInternalState, "embedded_docs")}},
            {{"list_protocols"}, {surface(K::ReadInternalState, "protocol_library")}},
            {{"start_protocol"},
             {surface(K::ReadInternalState, "protocol_library"),
              surface(K::WriteInternalState, "protocol_session")}},
            {{"update_working_doc", "submit_protocol_answer", "abort_protocol"},
             {surface(K::WriteInternalState, "protocol_session")}},
            {{"spatial_search", "get_layer_feature"}, {surface(K::ReadInternalState, "spatial_index")}},
            {{"rag_search"}, {surface(K::ReadInternalState, "rag_index")}},
            {{"discard_pending_change"}, {surface(K::WriteInternalState, "filesystem_change_queue")}},
            {{"create_skill", "update_skill", "delete_skill"},
             {surface(K::WriteInternalState, "skill_library")}},
            {{"create_tool_preset", "update_tool_preset", "delete_tool_preset"},
             {surface(K::WriteInternalState, "tool_preset_library")}},
            {{"create_persona", "update_persona", "delete_persona"},
             {surface(K::WriteInternalState, "persona_library")}},
            {{"create_template", "update_template", "delete_template", "create_file_template",
              "update_file_template", "delete_file_template"},
             {surface(K::WriteInternalState, "template_library")}},
            {{"create_protocol", "update_protocol", "delete_protocol"},
             {surface(K::WriteInternalState, "protocol_library")}},
            {{"create_workflow", "update_workflow", "delete_workflow"},
             {surface(K::WriteInternalState, "workflow_library")}},
            {{"list_tool_presets", "get_tool_preset"},
             {surface(K::ReadInternalState, "tool_preset_library")}},
            {{"list_personas", "get_persona"}, {surface(K::ReadInternalState, "persona_library")}},
            {{"list_templates", "get_template", "list_file_templates", "get_file_template"},
             {surface(K::ReadInternalState, "template_library")}},
            {{"list_workflows", "get_workflow"}, {surface(K::ReadInternalState, "workflow_library")}},
        };
    }();
    return rules;
}

std::vector<ToolEffect> effects_of(std::string_view name) {
    for (const auto& rule : effect_rules())
        if (std::ranges::find(rule.tools, name) != rule.tools.end()) return rule.effects;
    return {};
}

std::size_t threshold_of(std::string_view name) {
    struct Rule {
        std::size_t threshold;
        std::initializer_list<std::string_view> tools;
    };
    static const Rule rules[] = {
        {0,
         {"web_search", "web_search_gemini", "fetch_url", "spatial_search", "get_layer_feature",
          "youtube_transcript_fetcher", "fulltext_search", "rag_search", "browser_extract"}},
        {1024, {"list_rows", "search_rows"}},
        {16384, {"browser_read", "execute_command"}},
        {65536, {"read_file"}},
        {tool::kNeverStash, {"read_tool_result", "list_agent_tools", "browser_snapshot"}},
    };
    for (const auto& rule : rules)
        if (std::ranges::find(rule.tools, name) != rule.tools.end()) return rule.threshold;
    return tool::kDefaultStashThreshold;
}

// A built-in tool described by its Spec. Its definition, effects and stash
// threshold are fixed when the registry is built.
class BuiltinTool : public tool::Tool {
public:
    explicit BuiltinTool(const Spec& spec)
        : spec_(spec),
          definition_{std::string(spec.name), std::string(spec.description), input_schema(spec.parameters)},
          effects_(effects_of(spec.name)),
          threshold_(threshold_of(spec.name)) {}

    std::string_view name() const override { return spec_.name; }
    llm_core::ToolDefinition definition() const override { return definition_; }
    ToolCategory category() const override { return spec_.category; }
    std::vector<ToolEffect> effects() const override { return effects_; }
    std::size_t stash_threshold() const override { return threshold_; }

    tool::ToolResult execute(nlohmann::json input, const tool::ToolContext& context) const override {
        if (auto executor = tool_implementations::find(spec_.name)) return (*executor)(std::move(input), context);
        return tool::ToolOutput::error(not_available_text(spec_.name));
    }

private:
    Spec spec_;
    llm_core::ToolDefinition definition_;
    std::vector<ToolEffect> effects_;
    std::size_t threshold_;
};

// The catalogue of the tools this conversation could have.
class ListAgentTools : public BuiltinTool {
public:
    using BuiltinTool::BuiltinTool;

    tool::ToolResult execute(nlohmann::json, const tool::ToolContext& context) const override {
        auto tools = nlohmann::ordered_json::array();
        for (const auto& entry : registry::tool_catalogue(context.is_local))
            tools.push_back(tool::catalogue_entry_json(entry));
        return tool::ToolOutput::success(tools.dump());
    }
};

std::vector<std::shared_ptr<const tool::Tool>> build(std::span<const Spec> specs) {
    std::vector<std::shared_ptr<const tool::Tool>> tools;
    tools.reserve(specs.size());
    for (const auto& spec : specs) {
        if (spec.name == "list_agent_tools")
            tools.push_back(std::make_shared<ListAgentTools>(spec));
        else
            tools.push_back(std::make_shared<BuiltinTool>(spec));
    }
    return tools;
}

}  // namespace

std::vector<std::shared_ptr<const tool::Tool>> base_group() {
    return build(kBase);
}

std::vector<std::shared_ptr<const tool::Tool>> local_group() {
    return build(kLocal);
}

std::string not_available_text(std::string_view name) {
    return fmt::format("The tool `{}` is not available yet in this version of Morvex. Carry on without it.",
                       name);
}

}  // namespace orvel_backend::agent::builtin_tools
