#include "search/file_search_service.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <ranges>
#include <set>
#include <thread>
#include <utility>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "search/ignore_rules.hpp"
#include "search/search_text.hpp"

namespace orvel_backend::services::file_search_service {
namespace {

namespace stdfs = std::filesystem;
using models::FileResultPayload;
using models::RankKey;
using models::SearchTime;

struct FileCandidate {
    stdfs::path canonical;
    std::string relative;  // text of the path below the walked folder
    std::uint64_t size = 0;
    SearchTime modified{};
};

bool is_within(const stdfs::path& path, const stdfs::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end() || (std::next(root_end) == root.end() && root_end->empty());
}

bool is_within_any(const stdfs::path& path, const std::vector<stdfs::path>& roots) {
    return std::ranges::any_of(roots, [&](const stdfs::path& root) { return is_within(path, root); });
}

std::optional<stdfs::path> canonical_path(const stdfs::path& path) {
    std::error_code error;
    auto resolved = stdfs::canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
}

std::string path_text(const stdfs::path& path) {
    return text::to_utf8_lossy(path.native());
}

SearchTime modification_time(const struct stat& info) {
    using namespace std::chrono;
    // Times before the epoch stand for a clock that was never set.
    if (info.st_mtim.tv_sec < 0) return time_point_cast<microseconds>(system_clock::now());
    return SearchTime(seconds(info.st_mtim.tv_sec) + microseconds(info.st_mtim.tv_nsec / 1000));
}

struct FolderId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FolderId&) const = default;
};

// Walks one folder depth first, in name order, and hands every non-folder
// entry it keeps to `visit` with its path as walked.
template <class Visit>
void walk(const stdfs::path& folder, const std::vector<stdfs::path>& allowed_roots, Visit&& visit) {
    struct Pending {
        stdfs::path path;
        std::shared_ptr<const ignore_rules::IgnoreStack> ignores;
    };
    std::set<FolderId> entered;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return;
    entered.insert({info.st_dev, info.st_ino});
    std::vector<Pending> stack{{folder, ignore_rules::IgnoreStack::for_walk_root(folder)->enter(folder)}};
    while (!stack.empty()) {
        auto current = std::move(stack.back());
        stack.pop_back();
        std::vector<stdfs::path> entries;
        std::error_code error;
        for (stdfs::directory_iterator it(current.path, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
        std::ranges::sort(entries);
        std::vector<Pending> subfolders;
        for (const auto& entry : entries) {
            auto name = entry.filename().native();
            if (name.starts_with('.')) continue;
            struct stat own {};
            if (::lstat(entry.c_str(), &own) != 0) continue;
            bool is_link = S_ISLNK(own.st_mode);
            struct stat target = own;
            if (is_link && ::stat(entry.c_str(), &target) != 0) continue;
            bool is_dir = S_ISDIR(target.st_mode);
            if (current.ignores->is_ignored(entry, is_dir)) continue;
            if (!is_dir) {
                visit(entry);
                continue;
            }
            if (is_link) {
                auto resolved = canonical_path(entry);
                if (!resolved || !is_within_any(*resolved, allowed_roots)) continue;
            }
            if (!entered.insert({target.st_dev, target.st_ino}).second) continue;
            subfolders.push_back({entry, current.ignores->enter(entry)});
        }
        // Pushed in reverse so that the first subfolder by name is walked next.
        for (auto& subfolder : subfolders | std::views::reverse) stack.push_back(std::move(subfolder));
    }
}

void collect_candidates(const stdfs::path& folder, const FileSearchRequest& request,
                        std::vector<FileCandidate>& candidates) {
    walk(folder, request.roots, [&](const stdfs::path& entry) {
        struct stat info {};
        if (::stat(entry.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
        auto relative = entry.lexically_relative(folder);
        if (relative.empty() || *relative.begin() == "..") return;
        auto relative_text = path_text(relative);
        if (request.path_prefix && !request.path_prefix->empty() &&
            !relative_text.starts_with(*request.path_prefix))
            return;
        auto resolved = canonical_path(entry);
        if (!resolved || !is_within_any(*resolved, request.roots)) return;
        candidates.push_back({std::move(*resolved), std::move(relative_text),
                              static_cast<std::uint64_t>(info.st_size), modification_time(info)});
    });
}

FileHit name_only_hit(const FileCandidate& candidate, std::uint16_t tier) {
    FileResultPayload payload;
    payload.path = candidate.relative;
    payload.absolute_path = path_text(candidate.canonical);
    payload.title = candidate.relative;
    payload.score_tier = tier;
    payload.updated_at = candidate.modified;
    return {std::move(payload), RankKey{static_cast<std::uint8_t>(tier), 0, candidate.modified}};
}

std::optional<std::uint16_t> name_tier(const FileCandidate& candidate, const std::string& lowered_query) {
    if (lowered_query.empty()) return std::nullopt;
    auto slash = candidate.relative.rfind('/');
    auto name = search_text::lower(slash == std::string::npos ? candidate.relative
                                                              : candidate.relative.substr(slash + 1));
    if (name == lowered_query) return 1;
    if (name.starts_with(lowered_query)) return 2;
    if (search_text::lower(candidate.relative).find(lowered_query) != std::string::npos) return 3;
    return std::nullopt;
}

std::optional<FileHit> match_candidate(const FileCandidate& candidate, const std::string& lowered_query,
                                       bool file_names_only) {
    auto tier = name_tier(candidate, lowered_query);
    auto by_name = [&]() -> std::optional<FileHit> {
        if (!tier) return std::nullopt;
        return name_only_hit(candidate, *tier);
    };
    if (file_names_only || tier == 1 || candidate.size > kContentLimitBytes) return by_name();
    auto bytes = fs::read_file_prefix(candidate.canonical, kContentLimitBytes);
    if (!bytes) return by_name();
    auto window = std::string_view(*bytes).substr(0, kNonTextWindowBytes);
    if (window.find('\0') != std::string_view::npos) return by_name();

    auto content = text::to_utf8_lossy(*bytes);
    auto lowered = search_text::lower(content);
    auto first = lowered_query.empty() ? std::string::npos : lowered.find(lowered_query);
    if (first == std::string::npos) {
        if (!tier) return std::nullopt;
        auto hit = name_only_hit(candidate, *tier);
        hit.payload.content_scanned = true;
        return hit;
    }
    std::uint64_t count = 0;
    for (auto at = first; at != std::string::npos;
         at = lowered.find(lowered_query, at + lowered_query.size()))
        ++count;
    auto hit = name_only_hit(candidate, tier.value_or(4));
    hit.payload.match_count = count;
    hit.payload.first_match_line =
        1 + static_cast<std::uint64_t>(
                std::count(lowered.begin(), lowered.begin() + static_cast<long>(first), '\n'));
    hit.payload.snippet = search_text::build_snippet(content, lowered_query);
    hit.payload.content_scanned = true;
    hit.rank.score = static_cast<std::int64_t>(std::min<std::uint64_t>(count, INT64_MAX));
    return hit;
}

}  // namespace

FileSearchOutcome search_files(const FileSearchRequest& request) {
    auto lowered_query = search_text::lower(request.query);
    std::vector<stdfs::path> folders;
    if (request.root_filter && !request.root_filter->empty()) {
        for (const auto& folder : *request.root_filter) folders.emplace_back(folder);
    } else {
        folders = request.roots;
    }
    std::vector<FileCandidate> candidates;
    for (const auto& folder : folders) {
        auto resolved = canonical_path(folder);
        if (!resolved || !is_within_any(*resolved, request.roots)) continue;
        collect_candidates(*resolved, request, candidates);
    }
    std::ranges::stable_sort(candidates, std::ranges::greater(), &FileCandidate::modified);

    FileSearchOutcome outcome;
    outcome.files_truncated = candidates.size() > request.walk_cap;
    if (outcome.files_truncated) candidates.resize(request.walk_cap);
    outcome.files_examined = candidates.size();
    for (const auto& candidate : candidates)
        if (auto hit = match_candidate(candidate, lowered_query, request.file_names_only))
            outcome.hits.push_back(std::move(*hit));
    std::ranges::stable_sort(outcome.hits, models::ranks_before, &FileHit::rank);
    return outcome;
}

struct PendingFileSearch::State {
    std::promise<FileSearchOutcome> promise;
    std::future<FileSearchOutcome> future = promise.get_future();
};

PendingFileSearch::PendingFileSearch(FileSearchRequest request) : state_(std::make_shared<State>()) {
    if (request.roots.empty()) {
        state_->promise.set_value({});
        return;
    }
    // The walk holds its own share of the state: a caller that gives up
    // leaves it to finish, and its result is dropped.
    try {
        std::thread([state = state_, request = std::move(request)]() mutable {
            try {
                state->promise.set_value(search_files(request));
            } catch (...) {
                state->promise.set_exception(std::current_exception());
            }
        }).detach();
    } catch (const std::system_error&) {
        state_->promise.set_exception(std::current_exception());
    }
}

PendingFileSearch::~PendingFileSearch() = default;

Result<FileSearchOutcome> PendingFileSearch::wait() {
    try {
        return state_->future.get();
    } catch (const std::exception& error) {
        return std::unexpected(AppError::internal(fmt::format("file search join: {}", error.what())));
    } catch (...) {
        return std::unexpected(AppError::internal("file search join: unknown failure"));
    }
}

}  // namespace orvel_backend::services::file_search_service
