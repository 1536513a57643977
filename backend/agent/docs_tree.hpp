#pragma once

// The documentation pages built into the program, as a read-only tree of
// folders and Markdown files, and the lookup of an entry by its location.
// The docs tools build their index over it; nothing changes it at run time,
// so any thread may read it without a lock.

#include <string>
#include <string_view>
#include <vector>

namespace orvel_backend::agent::tools::docs {

struct DocTreeEntry;

struct DocTreeFolder {
    std::string location;               // "" for the root
    std::vector<DocTreeEntry> entries;  // ascending by name
};

struct DocTreeEntry {
    enum class Kind { Folder, File };
    Kind kind = Kind::File;
    // The whole location from the root, components joined by "/".
    std::string location;
    std::vector<DocTreeEntry> entries;  // folders only
    std::string_view contents;          // files only; static data

    bool is_folder() const { return kind == Kind::Folder; }
};

// The first entry of the folder's subtree (depth first, each entry before
// its contents) whose location equals `wanted` component by component; the
// folder itself never matches. "/" and "\" both separate; repeated and
// trailing separators add nothing; "." is dropped except in first place;
// ".." stays; a leading separator is a component of its own.
const DocTreeEntry* find_doc_entry(const DocTreeFolder& folder, std::string_view wanted);

// Whether two locations name the same entry under the rules above.
bool same_doc_location(std::string_view left, std::string_view right);

// The documentation built into this program: section folders of pages.
const DocTreeFolder& embedded_docs();

}  // namespace orvel_backend::agent::tools::docs
