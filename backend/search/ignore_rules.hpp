#pragma once

// Ignore files as git reads them (.gitignore, .ignore, the repository's
// info/exclude, the user's global excludes), honoured also outside a git
// repository. Patterns are compared case-sensitively.
//
// A rule set is one file's patterns, anchored at the folder that holds it.
// Within a set the last matching pattern decides; between sets, the caller
// asks the most specific first (see IgnoreStack).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel_backend::ignore_rules {

enum class Verdict { None, Ignore, Keep };

// One glob against one name (no '/' in either): '*', '?', bracket classes
// with ranges and '!' or '^' negation, backslash escapes.
bool match_name(std::string_view pattern, std::string_view name);

// A glob of several parts against a '/'-separated path: each part by
// match_name, a "**" part standing for any number of whole parts.
bool match_path(std::string_view pattern, std::string_view path);

class RuleSet {
public:
    // Patterns from the text of an ignore file whose folder is `base`.
    RuleSet(std::filesystem::path base, std::string_view text);

    // The verdict of this file for a path below `base` (none for a path
    // elsewhere). With `check_parents`, each folder on the way from `base`
    // counts too: an ignored folder ignores what lies in it.
    Verdict decide(const std::filesystem::path& path, bool is_dir, bool check_parents) const;

    bool empty() const { return patterns_.empty(); }

private:
    struct Pattern {
        std::string glob;
        bool is_negated = false;
        bool is_dir_only = false;
        bool is_anchored = false;  // had a '/' before its end: matched against the whole relative path
    };
    Verdict decide_relative(std::string_view relative, bool is_dir) const;

    std::filesystem::path base_;
    std::vector<Pattern> patterns_;
};

// The rule sets in force in one folder of a walk, most specific first: the
// folder's own .ignore and .gitignore, then those of each folder above it,
// then the repository's exclude file and the global excludes.
class IgnoreStack {
public:
    // The stack for the folder where a walk starts: the ignore files of every
    // folder above it, the repository's info/exclude (the nearest folder at
    // or above it with a .git folder) and the user's global excludes file.
    static std::shared_ptr<const IgnoreStack> for_walk_root(const std::filesystem::path& root);

    // The stack of a subfolder: this one with the subfolder's own files on top.
    std::shared_ptr<const IgnoreStack> enter(const std::filesystem::path& folder) const;

    bool is_ignored(const std::filesystem::path& path, bool is_dir) const;

private:
    struct Level {
        std::shared_ptr<const RuleSet> rules;
        bool check_parents = false;  // a set from above the walk's start
    };
    std::vector<Level> levels_;  // most specific first
};

}  // namespace orvel_backend::ignore_rules
