#include "agent/experience_context.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

#include "agent/project_context_blocks.hpp"
#include "core/text.hpp"

namespace orvel_backend::agent::experience_context {

namespace {

namespace stdfs = std::filesystem;

// Lines split at line feeds, a carriage return before one dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

std::string strip_quotes(std::string_view piece) {
    piece = text::trim(piece);
    while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
    return std::string(piece);
}

// A non-negative decimal number (a leading "+" allowed); 1 otherwise.
std::uint32_t frequency_of(std::optional<std::string_view> value) {
    if (!value) return 1;
    auto digits = *value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 1;
    return number;
}

std::vector<std::string_view> split_at_rules(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (auto at = text.find("---"); at != std::string_view::npos; at = text.find("---", start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 3;
    }
    parts.push_back(text.substr(start));
    return parts;
}

bool lies_within(const stdfs::path& path, const stdfs::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

std::optional<std::string> read_capped(const stdfs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(project_context_blocks::kProjectFileCap, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void list_folder(const stdfs::path& folder, const std::optional<stdfs::path>& real_root,
                 std::vector<ExperienceEntry>& entries) {
    std::error_code error;
    stdfs::directory_iterator listing(folder, error);
    if (error) return;
    for (; listing != stdfs::directory_iterator(); listing.increment(error)) {
        if (error) return;
        const auto& path = listing->path();
        if (path.extension() != ".md") continue;
        if (real_root) {
            auto real = stdfs::canonical(path, error);
            if (error || !lies_within(real, *real_root)) continue;
        }
        auto text = read_capped(path);
        if (!text) continue;
        auto parts = split_at_rules(*text);
        if (parts.size() < 3) continue;
        auto front = parts[1];
        ExperienceEntry entry;
        entry.path = path.string();
        entry.kind = std::string(frontmatter_value(front, "kind").value_or(""));
        entry.title = std::string(frontmatter_value(front, "title").value_or(""));
        entry.tags = frontmatter_list(front, "tags");
        if (auto pattern = frontmatter_value(front, "pattern")) entry.pattern = std::string(*pattern);
        entry.frequency = frequency_of(frontmatter_value(front, "frequency"));
        entries.push_back(std::move(entry));
    }
}

bool status_readable(const stdfs::path& path) {
    std::error_code error;
    [[maybe_unused]] auto status = stdfs::status(path, error);
    return !error;
}

}  // namespace

std::optional<std::string_view> frontmatter_value(std::string_view text, std::string_view key) {
    std::string prefix = std::string(key) + ":";
    for (auto line : lines_of(text)) {
        if (!line.starts_with(prefix)) continue;
        auto rest = text::trim(line.substr(prefix.size()));
        if (rest.empty()) continue;
        if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"') {
            rest = rest.substr(1, rest.size() - 2);
            if (rest.empty()) continue;
        }
        return rest;
    }
    return std::nullopt;
}

std::vector<std::string> frontmatter_list(std::string_view text, std::string_view key) {
    std::string prefix = std::string(key) + ":";
    std::string inline_prefix = std::string(key) + ": [";
    std::vector<std::string> items;
    bool is_collecting = false;
    for (auto raw : lines_of(text)) {
        auto line = text::trim(raw);
        if (line.starts_with(prefix)) {
            if (line.starts_with(inline_prefix) && line.size() > inline_prefix.size() &&
                line.ends_with(']')) {
                std::vector<std::string> pieces;
                auto inner = line.substr(inline_prefix.size(), line.size() - inline_prefix.size() - 1);
                std::size_t start = 0;
                for (;;) {
                    auto comma = inner.find(',', start);
                    auto piece = strip_quotes(
                        inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start));
                    if (!piece.empty()) pieces.push_back(std::move(piece));
                    if (comma == std::string_view::npos) break;
                    start = comma + 1;
                }
                return pieces;
            }
            is_collecting = true;
        } else if (is_collecting) {
            if (line.empty()) continue;
            if (line.starts_with("- "))
                items.push_back(strip_quotes(line.substr(2)));
            else if (line.starts_with('-'))
                continue;
            else
                return items;
        }
    }
    return items;
}

std::optional<stdfs::path> experiences_dir(std::span<const std::string> allowed_roots) {
    if (allowed_roots.empty()) return std::nullopt;
    stdfs::path root(allowed_roots.front());
    auto morvex = root / ".morvex" / "experiences";
    if (status_readable(morvex)) return morvex;
    auto orvel = root / ".orvel" / "experiences";
    if (status_readable(orvel)) return orvel;
    return morvex;
}

std::vector<ExperienceEntry> list_experiences(const stdfs::path& folder,
                                              const std::optional<stdfs::path>& root) {
    std::optional<stdfs::path> real_root;
    if (root) {
        std::error_code error;
        real_root = stdfs::canonical(*root, error);
        if (error) return {};
    }
    std::vector<ExperienceEntry> entries;
    list_folder(folder / "errors", real_root, entries);
    list_folder(folder / "practices", real_root, entries);
    std::ranges::stable_sort(entries, std::ranges::greater{}, &ExperienceEntry::frequency);
    return entries;
}

std::string experience_index_text(const std::vector<ExperienceEntry>& entries) {
    auto shown = std::min(entries.size(), kShownEntries);
    std::vector<std::string> lines{
        fmt::format("\U0001F4DA Project experience library ({} entries shown of {} total)", shown,
                    entries.size()),
        ""};
    for (std::size_t index = 0; index < shown; ++index) {
        const auto& entry = entries[index];
        std::string_view marker = entry.kind == "practice" ? "\u2713"
                                  : entry.kind == "error"  ? "\u2718"
                                                           : "\u2022";
        auto pattern = entry.pattern ? fmt::format(" \u2014 {}", *entry.pattern) : std::string();
        lines.push_back(fmt::format("{} **{}**{}", marker, entry.title, pattern));
        lines.push_back(fmt::format("   _path_: {}", entry.path));
        if (!entry.tags.empty()) lines.push_back(fmt::format("   _tags_: {}", fmt::join(entry.tags, ", ")));
        lines.push_back("");
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

void project_experience_block(context_assembly::AssembledContext& context,
                              std::span<const std::string> allowed_roots) {
    auto folder = experiences_dir(allowed_roots);
    if (!folder) return;
    if (!status_readable(*folder / "errors") && !status_readable(*folder / "practices")) return;
    auto entries = list_experiences(*folder, stdfs::path(allowed_roots.front()));
    if (entries.empty()) return;
    agentic_loop::insert_context_pair(
        context,
        agentic_loop::make_context_pair(agentic_loop::fresh_pair_id(kIdPrefix), std::string(kToolName),
                                        nlohmann::json::object(), experience_index_text(entries), false));
}

}  // namespace orvel_backend::agent::experience_context
