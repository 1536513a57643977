#include "search/ignore_rules.hpp"

#include <cstdlib>

#include "core/fs.hpp"
#include "core/text.hpp"

namespace orvel_backend::ignore_rules {
namespace {

namespace stdfs = std::filesystem;

// An ignore file larger than this is read only this far.
constexpr std::size_t kMaxIgnoreFileBytes = 1 << 20;

// Matches one bracket class starting at pattern[index] ('[') against `c`;
// on return `index` is just past the class. False with `index` unchanged when
// the class is not closed: the '[' is then an ordinary character.
bool match_class(std::string_view pattern, std::size_t& index, char c, bool& is_class) {
    std::size_t at = index + 1;
    bool is_negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    if (is_negated) ++at;
    bool is_matched = false;
    bool is_first = true;
    while (at < pattern.size() && (pattern[at] != ']' || is_first)) {
        is_first = false;
        char low = pattern[at];
        if (low == '\\' && at + 1 < pattern.size()) low = pattern[++at];
        char high = low;
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            high = pattern[at + 2];
            if (high == '\\' && at + 3 < pattern.size()) {
                high = pattern[at + 3];
                ++at;
            }
            at += 2;
        }
        if (c >= low && c <= high) is_matched = true;
        ++at;
    }
    if (at >= pattern.size()) {
        is_class = false;
        return false;
    }
    is_class = true;
    index = at + 1;
    return is_matched != is_negated;
}

std::vector<std::string_view> split_parts(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::optional<std::string> read_text(const stdfs::path& path) {
    auto bytes = fs::read_file_prefix(path, kMaxIgnoreFileBytes);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// Appends the rule set of an ignore file when it exists and holds patterns.
void add_file(std::vector<std::shared_ptr<const RuleSet>>& sets, const stdfs::path& base,
              const stdfs::path& file) {
    std::error_code error;
    if (!stdfs::is_regular_file(file, error)) return;
    auto text = read_text(file);
    if (!text) return;
    auto rules = std::make_shared<const RuleSet>(base, *text);
    if (!rules->empty()) sets.push_back(std::move(rules));
}

std::optional<stdfs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return stdfs::path(home);
}

// core.excludesFile of the user's git configuration, else git's default
// place for the global excludes.
std::optional<stdfs::path> global_excludes_file() {
    auto home = home_folder();
    if (home) {
        if (auto config = read_text(*home / ".gitconfig")) {
            bool is_core = false;
            std::string_view rest = *config;
            while (!rest.empty()) {
                auto end = rest.find('\n');
                auto line = text::trim(rest.substr(0, end));
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
                if (line.starts_with('[')) {
                    is_core = text::eq_ignore_ascii_case(line, "[core]");
                    continue;
                }
                auto equals = line.find('=');
                if (!is_core || equals == std::string_view::npos) continue;
                if (!text::eq_ignore_ascii_case(text::trim(line.substr(0, equals)), "excludesfile")) continue;
                std::string value(text::trim(line.substr(equals + 1)));
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                if (value.starts_with("~/")) return *home / value.substr(2);
                if (!value.empty()) return stdfs::path(value);
            }
        }
    }
    if (const char* config_home = std::getenv("XDG_CONFIG_HOME"); config_home && *config_home)
        return stdfs::path(config_home) / "git" / "ignore";
    if (home) return *home / ".config" / "git" / "ignore";
    return std::nullopt;
}

// The path below `base` as '/'-separated text; none when it is not below.
std::optional<std::string> relative_text(const stdfs::path& path, const stdfs::path& base) {
    auto path_part = path.begin();
    for (auto base_part = base.begin(); base_part != base.end(); ++base_part, ++path_part) {
        if (base_part->empty()) continue;  // a trailing separator
        if (path_part == path.end() || *path_part != *base_part) return std::nullopt;
    }
    std::string relative;
    for (; path_part != path.end(); ++path_part) {
        if (path_part->empty()) continue;
        if (!relative.empty()) relative += '/';
        relative += path_part->string();
    }
    if (relative.empty()) return std::nullopt;
    return relative;
}

}  // namespace

bool match_name(std::string_view pattern, std::string_view name) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::optional<std::size_t> star_p;
    std::size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            char c = pattern[p];
            if (c == '*') {
                while (p < pattern.size() && pattern[p] == '*') ++p;
                star_p = p;
                star_n = n;
                continue;
            }
            if (c == '?') {
                ++p;
                ++n;
                continue;
            }
            if (c == '[') {
                std::size_t at = p;
                bool is_class = false;
                bool is_matched = match_class(pattern, at, name[n], is_class);
                if (is_class) {
                    if (is_matched) {
                        p = at;
                        ++n;
                        continue;
                    }
                } else if (name[n] == '[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else {
                char literal = c;
                std::size_t width = 1;
                if (c == '\\' && p + 1 < pattern.size()) {
                    literal = pattern[p + 1];
                    width = 2;
                }
                if (literal == name[n]) {
                    p += width;
                    ++n;
                    continue;
                }
            }
        }
        // Mismatch: let the last star take one more character.
        if (!star_p) return false;
        p = *star_p;
        n = ++star_n;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool match_path(std::string_view pattern, std::string_view path) {
    auto globs = split_parts(pattern);
    auto parts = split_parts(path);
    // matches[i][j]: the first i globs match the first j parts.
    std::vector<std::vector<char>> matches(globs.size() + 1, std::vector<char>(parts.size() + 1, 0));
    matches[0][0] = 1;
    for (std::size_t i = 1; i <= globs.size(); ++i) {
        bool is_any_depth = globs[i - 1] == "**";
        for (std::size_t j = 0; j <= parts.size(); ++j) {
            if (is_any_depth) {
                matches[i][j] = matches[i - 1][j] || (j > 0 && matches[i][j - 1]);
            } else if (j > 0) {
                matches[i][j] = matches[i - 1][j - 1] && match_name(globs[i - 1], parts[j - 1]);
            }
        }
    }
    return matches[globs.size()][parts.size()];
}

RuleSet::RuleSet(std::filesystem::path base, std::string_view text) : base_(std::move(base)) {
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Trailing blanks end the pattern unless a backslash keeps the last one.
        while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
            line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        Pattern pattern;
        if (line.front() == '!') {
            pattern.is_negated = true;
            line.erase(0, 1);
        } else if (line.starts_with("\\!") || line.starts_with("\\#")) {
            line.erase(0, 1);
        }
        if (!line.empty() && line.back() == '/') {
            pattern.is_dir_only = true;
            while (!line.empty() && line.back() == '/') line.pop_back();
        }
        if (line.empty()) continue;
        pattern.is_anchored = line.find('/') != std::string::npos;
        if (line.front() == '/') line.erase(0, 1);
        pattern.glob = std::move(line);
        patterns_.push_back(std::move(pattern));
    }
}

Verdict RuleSet::decide_relative(std::string_view relative, bool is_dir) const {
    auto slash = relative.rfind('/');
    auto name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
    for (auto pattern = patterns_.rbegin(); pattern != patterns_.rend(); ++pattern) {
        if (pattern->is_dir_only && !is_dir) continue;
        bool is_match =
            pattern->is_anchored ? match_path(pattern->glob, relative) : match_name(pattern->glob, name);
        if (is_match) return pattern->is_negated ? Verdict::Keep : Verdict::Ignore;
    }
    return Verdict::None;
}

Verdict RuleSet::decide(const std::filesystem::path& path, bool is_dir, bool check_parents) const {
    auto relative = relative_text(path, base_);
    if (!relative) return Verdict::None;
    if (check_parents) {
        for (auto slash = relative->find('/'); slash != std::string::npos;
             slash = relative->find('/', slash + 1))
            if (decide_relative(std::string_view(*relative).substr(0, slash), true) == Verdict::Ignore)
                return Verdict::Ignore;
    }
    return decide_relative(*relative, is_dir);
}

std::shared_ptr<const IgnoreStack> IgnoreStack::for_walk_root(const std::filesystem::path& root) {
    auto stack = std::make_shared<IgnoreStack>();
    std::vector<std::shared_ptr<const RuleSet>> sets;
    std::optional<stdfs::path> repository;
    std::error_code error;
    for (auto folder = root;; folder = folder.parent_path()) {
        if (!repository && stdfs::is_directory(folder / ".git", error)) repository = folder;
        if (folder != root) {
            add_file(sets, folder, folder / ".ignore");
            add_file(sets, folder, folder / ".gitignore");
        }
        if (folder == folder.parent_path()) break;
    }
    if (repository) add_file(sets, *repository, *repository / ".git" / "info" / "exclude");
    if (auto global = global_excludes_file()) add_file(sets, repository.value_or(root), *global);
    for (auto& rules : sets) stack->levels_.push_back({std::move(rules), true});
    return stack;
}

std::shared_ptr<const IgnoreStack> IgnoreStack::enter(const std::filesystem::path& folder) const {
    std::vector<std::shared_ptr<const RuleSet>> own;
    add_file(own, folder, folder / ".ignore");
    add_file(own, folder, folder / ".gitignore");
    auto stack = std::make_shared<IgnoreStack>();
    for (auto& rules : own) stack->levels_.push_back({std::move(rules), false});
    stack->levels_.insert(stack->levels_.end(), levels_.begin(), levels_.end());
    return stack;
}

bool IgnoreStack::is_ignored(const std::filesystem::path& path, bool is_dir) const {
    for (const auto& level : levels_) {
        auto verdict = level.rules->decide(path, is_dir, level.check_parents);
        if (verdict != Verdict::None) return verdict == Verdict::Ignore;
    }
    return false;
}

}  // namespace orvel_backend::ignore_rules
