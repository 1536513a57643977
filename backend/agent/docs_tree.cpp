#include "agent/docs_tree.hpp"

#include <algorithm>

namespace orvel_backend::agent::tools::docs {
namespace {

// Splits a location into its components: "/" and "\" separate, empty
// components vanish, "." vanishes unless it comes first, and a separator at
// the start is a component of its own (the root). Calls `visit` for each.
template <class Visit>
void for_each_component(std::string_view location, Visit&& visit) {
    auto is_separator = [](char c) { return c == '/' || c == '\\'; };
    std::size_t position = 0;
    bool is_first = true;
    if (!location.empty() && is_separator(location.front())) {
        visit(std::string_view("/"));
        is_first = false;
    }
    while (position < location.size()) {
        while (position < location.size() && is_separator(location[position])) ++position;
        if (position == location.size()) break;
        auto end = position;
        while (end < location.size() && !is_separator(location[end])) ++end;
        auto component = location.substr(position, end - position);
        if (component != "." || is_first) visit(component);
        is_first = false;
        position = end;
    }
}

std::vector<std::string_view> components(std::string_view location) {
    std::vector<std::string_view> out;
    for_each_component(location, [&](std::string_view component) { out.push_back(component); });
    return out;
}

DocTreeEntry file(std::string location, std::string_view contents) {
    return {DocTreeEntry::Kind::File, std::move(location), {}, contents};
}

DocTreeEntry folder(std::string location, std::vector<DocTreeEntry> entries) {
    std::ranges::sort(entries, {}, &DocTreeEntry::location);
    return {DocTreeEntry::Kind::Folder, std::move(location), std::move(entries), {}};
}

// Depth first, each entry before its contents; the first match wins.
const DocTreeEntry* find_in(const std::vector<DocTreeEntry>& entries, std::string_view wanted) {
    for (const auto& entry : entries) {
        if (same_doc_location(entry.location, wanted)) return &entry;
        if (entry.is_folder())
            if (auto found = find_in(entry.entries, wanted)) return found;
    }
    return nullptr;
}

}  // namespace

bool same_doc_location(std::string_view left, std::string_view right) {
    if (left == right) return true;
    return components(left) == components(right);
}

const DocTreeEntry* find_doc_entry(const DocTreeFolder& folder, std::string_view wanted) {
    return find_in(folder.entries, wanted);
}

const DocTreeFolder& embedded_docs() {
    static const DocTreeFolder tree = [] {
        DocTreeFolder root;
        root.entries = {
            folder(
                "agent",
                {
                    file(
                        "agent/overview.md",
                        "# The agent\n\nThe agent works in conversations. It reads the system prompt built "
                        "from "
                        "your workspace (your entity types, the rows you focus on, the files and folders you "
                        "pick) and calls tools to read and change your data. Every change it proposes waits "
                        "in "
                        "Review until you approve it.\n"),
                    file(
                        "agent/tools.md",
                        "# Agent tools\n\nTools are grouped by category (entity reads and writes, files, "
                        "web, "
                        "documentation, orchestration and more). Tool presets choose which tools a "
                        "conversation "
                        "has. Large tool results are stored apart and shown to the agent as a Handle that it "
                        "reads back with `read_tool_result`.\n"),
                    file("agent/checklist.md",
                         "# Session checklist\n\nThe agent keeps a short ordered list of work items beside "
                         "the "
                         "chat. You can reorder, edit and delete items from the checklist panel; the agent "
                         "adds, "
                         "starts, completes and skips them.\n"),
                }),
            folder("data",
                   {
                       file("data/entity-types.md",
                            "# Entity types\n\nAn entity type is one of your data tables: a name, a "
                            "description and "
                            "a list of fields with their kinds and validation rules. Each type shows its "
                            "number of "
                            "rows and fields.\n"),
                       file("data/rows.md",
                            "# Rows\n\nA row holds the values of one record of an entity type. Rows keep a "
                            "change "
                            "history, and the agent can focus on the rows you are looking at.\n"),
                   }),
            folder("files",
                   {
                       file("files/selected-paths.md",
                            "# Selected paths\n\nWhen you create a conversation you may pick files and "
                            "folders as "
                            "starting context. In hint mode the agent may read elsewhere in your read "
                            "allow-list; in "
                            "scoped mode its file tools are confined to the picks.\n"),
                   }),
        };
        std::ranges::sort(root.entries, {}, &DocTreeEntry::location);
        return root;
    }();
    return tree;
}

}  // namespace orvel_backend::agent::tools::docs
