#pragma once

// The project's experience library as a context block: Markdown records of
// past errors and good practices under `.morvex/experiences` (or
// `.orvel/experiences`) of the project root, listed afresh every iteration
// and shown most frequent first, at most twenty.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/context_assembly.hpp"
#include "agent/context_pair.hpp"

namespace orvel_backend::agent::experience_context {

inline constexpr std::string_view kToolName = "load_experience_index";
inline constexpr std::string_view kIdPrefix = "exp_idx_";
inline constexpr std::size_t kShownEntries = 20;

struct ExperienceEntry {
    std::string path;
    std::string kind;  // "error", "practice", or anything the file says
    std::string title;
    std::vector<std::string> tags;
    std::optional<std::string> pattern;
    std::uint32_t frequency = 1;
};

// Line readers of a front-matter text (the part between the first two "---").
std::optional<std::string_view> frontmatter_value(std::string_view text, std::string_view key);
std::vector<std::string> frontmatter_list(std::string_view text, std::string_view key);

// The experience folder of the first root, preferring `.morvex` over `.orvel`
// when its folder exists; none without a root.
std::optional<std::filesystem::path> experiences_dir(std::span<const std::string> allowed_roots);

// The records of `errors` then `practices`, most frequent first (stable).
// Anything unreadable is skipped; so is a record whose real location lies
// outside `root` when one is given.
std::vector<ExperienceEntry> list_experiences(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& root = std::nullopt);

// The block text for the first kShownEntries of `entries` (at least one).
std::string experience_index_text(const std::vector<ExperienceEntry>& entries);

// Inserts the experience pair when the library holds records; never fails.
void project_experience_block(context_assembly::AssembledContext& context,
                              std::span<const std::string> allowed_roots);

}  // namespace orvel_backend::agent::experience_context
