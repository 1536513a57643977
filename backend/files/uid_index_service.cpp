#include "files/uid_index_service.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/fs.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "files/markdown_files.hpp"
#include "files/referencing_rows_service.hpp"

namespace orvel_backend::services::uid_index_service {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kLogTarget = "orvel_backend::services::uid_index_service";
constexpr std::string_view kOtherIndexableExtensions[] = {"markdown", "txt", "yml", "yaml"};
// Rows written per statement: a rebuild over a large tree costs one statement
// per thousand files instead of one per file.
constexpr std::size_t kWriteBatch = 1000;

AppError failure(std::string message) {
    return AppError::internal(std::move(message));
}

std::string location_text(const fs::path& location) {
    return text::to_utf8_lossy(location.native());
}

std::string io_error_text(const std::error_code& error) {
    return orvel_backend::fs::io_error_text(error);
}

// Lexical containment by whole components; the roots are canonical already.
bool lies_within(const fs::path& location, const std::vector<fs::path>& roots) {
    for (const auto& part : location)
        if (part == "..") return false;
    return std::ranges::any_of(roots, [&](const fs::path& root) {
        if (root.empty()) return false;
        auto [root_end, location_end] =
            std::mismatch(root.begin(), root.end(), location.begin(), location.end());
        return root_end == root.end();
    });
}

// A link's target must stay inside the roots for the walk to go through it.
bool leads_inside(const fs::path& link, const std::vector<fs::path>& roots) {
    std::error_code error;
    auto target = fs::canonical(link, error);
    return !error && lies_within(target, roots);
}

// Whole seconds since the epoch; a time before it counts as the epoch.
std::int64_t modified_seconds(const struct stat& info) {
    return std::max<std::int64_t>(info.st_mtim.tv_sec, 0);
}

// The first bytes of a file, decoded leniently (a character cut at the end
// becomes U+FFFD). Nothing when the file cannot be opened; a failing read
// keeps what came before it.
std::optional<std::string> read_beginning(const fs::path& location) {
    // Non-blocking, so that a pipe swapped in since the metadata was read
    // cannot hold the rebuild.
    int descriptor = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return std::nullopt;
    std::string bytes(kFrontMatterReadBytes, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto count = ::read(descriptor, bytes.data() + filled, bytes.size() - filled);
        if (count <= 0) break;
        filled += static_cast<std::size_t>(count);
    }
    ::close(descriptor);
    bytes.resize(filled);
    return text::to_utf8_lossy(bytes);
}

// The rows of one rebuild, written in batches. Statements run in the order
// the walk asked for them: an operation on a value or location that is still
// waiting in the batch writes the batch first, so the last visit wins as it
// would one statement at a time.
class IndexWriter {
public:
    IndexWriter(const db::Pool& pool, const Uuid& user_id) : pool_(pool), user_id_(user_id) {}

    Result<void> upsert(const std::string& uid, const std::string& location, std::int64_t seconds) {
        if (pending_uids_.contains(uid) || pending_locations_.contains(location)) TRY(flush());
        log::debug(kLogTarget, "[uid-index] indexed {} → uid={}", location, uid);
        upserts_.push_back({{"uid", uid}, {"path", location}, {"seconds", seconds}});
        pending_uids_.insert(uid);
        pending_locations_.insert(location);
        if (upserts_.size() >= kWriteBatch) TRY(flush());
        return {};
    }

    Result<void> remove(const std::string& location) {
        if (pending_locations_.contains(location)) TRY(flush());
        removals_.push_back(location);
        pending_locations_.insert(location);
        if (removals_.size() >= kWriteBatch) TRY(flush());
        return {};
    }

    Result<void> flush() {
        auto connection = TRY(pool_.acquire());
        if (!removals_.empty()) {
            // A failed removal leaves a row the prune or the next rebuild takes.
            auto removed = connection->execute(
                "DELETE FROM file_uid_index WHERE user_id = $1 AND absolute_path IN "
                "(SELECT jsonb_array_elements_text($2::jsonb)) RETURNING absolute_path",
                user_id_, Json(removals_));
            if (removed)
                for (const auto& row : removed->rows())
                    if (auto location = row.text(0))
                        log::debug(kLogTarget, "[uid-index] removed {}", *location);
        }
        if (!upserts_.empty()) {
            auto stored = connection->execute(
                "INSERT INTO file_uid_index (user_id, uid, absolute_path, modified_at) "
                "SELECT $1, entry.uid, entry.path, to_timestamp(entry.seconds) "
                "FROM jsonb_to_recordset($2::jsonb) AS entry(uid text, path text, seconds bigint) "
                "ON CONFLICT (user_id, uid) DO UPDATE SET absolute_path = EXCLUDED.absolute_path, "
                "modified_at = EXCLUDED.modified_at, updated_at = now()",
                user_id_, upserts_);
            if (!stored)
                return std::unexpected(failure(fmt::format("index upsert failed: {}", stored.error().fmt())));
        }
        removals_.clear();
        upserts_ = Json::array();
        pending_uids_.clear();
        pending_locations_.clear();
        return {};
    }

private:
    const db::Pool& pool_;
    Uuid user_id_;
    std::vector<std::string> removals_;
    Json upserts_ = Json::array();
    std::unordered_set<std::string> pending_uids_;
    std::unordered_set<std::string> pending_locations_;
};

// One rebuild: the walk over the roots and the prune after it.
class IndexRun {
public:
    IndexRun(const db::Pool& pool, const Uuid& user_id, std::vector<std::string> keys,
             const std::vector<fs::path>& roots, bool force)
        : pool_(pool),
          user_id_(user_id),
          keys_(std::move(keys)),
          roots_(roots),
          force_(force),
          writer_(pool, user_id) {}

    // Stored modification times by location, read once: the skip test is
    // then a lookup in memory instead of a statement per file.
    Result<void> load_stored_times() {
        auto connection = TRY(pool_.acquire());
        auto rows = connection->execute(
            "SELECT absolute_path, max(extract(epoch FROM modified_at))::bigint FROM file_uid_index "
            "WHERE user_id = $1 GROUP BY absolute_path",
            user_id_);
        if (!rows)
            return std::unexpected(failure(fmt::format("index lookup failed: {}", rows.error().fmt())));
        for (const auto& row : rows->rows()) stored_seconds_.emplace(TRY(row.text(0)), TRY(row.int64(1)));
        return {};
    }

    Result<void> walk_root(const fs::path& root) {
        struct stat info {};
        // A root that is not an existing folder holds nothing to index.
        if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !first_visit(info)) return {};
        return walk(root);
    }

    // Rows whose file is gone, or that lie outside the roots, go: the index
    // answers only for files the caller may read.
    Result<void> prune() {
        TRY(writer_.flush());
        for (const auto& location : TRY(stored_locations())) {
            // This walk has just seen it inside the roots.
            if (walked_.contains(location)) continue;
            std::error_code error;
            if (!is_inside_roots(location, roots_) || !fs::exists(location, error))
                TRY(writer_.remove(location));
        }
        return writer_.flush();
    }

    Result<void> finish_walk() { return writer_.flush(); }

    const RebuildCounts& counts() const { return counts_; }

private:
    // Read before the prune writes anything: the writer takes a connection
    // of its own, and this run never holds two at once.
    Result<std::vector<std::string>> stored_locations() {
        auto connection = TRY(pool_.acquire());
        auto rows = connection->execute(
            "SELECT DISTINCT absolute_path FROM file_uid_index WHERE user_id = $1", user_id_);
        if (!rows)
            return std::unexpected(
                failure(fmt::format("read of the indexed locations failed: {}", rows.error().fmt())));
        std::vector<std::string> locations;
        for (const auto& row : rows->rows()) locations.push_back(TRY(row.text(0)));
        return locations;
    }

    // Folders are identified by device and inode, so a link loop, or a folder
    // reached through a link and by its own path, is walked once.
    bool first_visit(const struct stat& info) { return visited_.emplace(info.st_dev, info.st_ino).second; }

    Result<void> walk(const fs::path& folder) {
        // The listing is read whole first, so no folder handle stays open
        // while the walk goes deeper.
        std::error_code error;
        fs::directory_iterator listing(folder, error);
        if (error)
            return std::unexpected(
                failure(fmt::format("read_dir({}): {}", location_text(folder), io_error_text(error))));
        std::vector<fs::directory_entry> entries;
        // A failing step leaves the listing at its end with the error set.
        for (; listing != fs::directory_iterator(); listing.increment(error)) entries.push_back(*listing);
        if (error)
            return std::unexpected(
                failure(fmt::format("entry({}): {}", location_text(folder), io_error_text(error))));
        for (const auto& entry : entries) TRY(visit(entry));
        return {};
    }

    Result<void> visit(const fs::directory_entry& entry) {
        const auto& location = entry.path();
        std::error_code error;
        bool is_link = entry.is_symlink(error);
        // The listing's own file type spares a call for each file the index
        // does not read.
        if (!is_link && !entry.is_directory(error) && !is_indexable_file(location)) return {};
        struct stat followed {};
        bool resolves = ::stat(location.c_str(), &followed) == 0;
        // A linked folder or file counts only while its target stays inside
        // the roots: the walk must not carry the index, or a later lookup,
        // out of what the caller may read.
        if (is_link && resolves && !leads_inside(location, roots_)) return {};
        if (resolves && S_ISDIR(followed.st_mode))
            return first_visit(followed) ? walk(location) : Result<void>();
        if (!is_indexable_file(location)) return {};
        return index_file(location, resolves ? &followed : nullptr);
    }

    Result<void> index_file(const fs::path& location, const struct stat* followed) {
        auto text = location_text(location);
        if (followed) walked_.insert(text);
        if (followed && !force_) {
            auto stored = stored_seconds_.find(text);
            // The stored time is the target's, so a linked file is compared
            // with its target's time too.
            if (stored != stored_seconds_.end() && stored->second == modified_seconds(*followed)) {
                ++counts_.skipped;
                return {};
            }
        }
        ++counts_.indexed;
        std::optional<std::string> value;
        if (followed && S_ISREG(followed->st_mode))
            if (auto beginning = read_beginning(location))
                value = referencing_rows_service::split_front_matter(*beginning, keys_);
        if (!value) return forget(text);
        written_.insert(text);
        return writer_.upsert(*value, text, modified_seconds(*followed));
    }

    // Only a location that holds rows costs a statement.
    Result<void> forget(const std::string& text) {
        if (!stored_seconds_.contains(text) && !written_.contains(text)) return {};
        return writer_.remove(text);
    }

    const db::Pool& pool_;
    Uuid user_id_;
    std::vector<std::string> keys_;
    const std::vector<fs::path>& roots_;
    bool force_;
    IndexWriter writer_;
    RebuildCounts counts_;
    std::unordered_map<std::string, std::int64_t> stored_seconds_;
    std::unordered_set<std::string> written_;
    std::unordered_set<std::string> walked_;  // locations found in this walk
    std::set<std::pair<dev_t, ino_t>> visited_;
};

}  // namespace

bool is_indexable_file(const fs::path& path) {
    if (markdown_files::is_markdown_file(path)) return true;
    // extension() leaves a leading dot alone: ".txt" has no extension.
    auto extension = path.filename().extension().string();
    if (extension.empty()) return false;
    return std::ranges::any_of(kOtherIndexableExtensions, [&](std::string_view known) {
        return text::eq_ignore_ascii_case(std::string_view(extension).substr(1), known);
    });
}

bool is_inside_roots(const fs::path& location, const std::vector<fs::path>& roots) {
    // A stored location is only text: one outside the roots is refused before
    // the disk is asked anything about it, and one inside them must still
    // resolve inside, since a folder on its way may have become a link.
    if (!lies_within(location, roots)) return false;
    std::error_code error;
    auto canonical = fs::canonical(location, error);
    return error || lies_within(canonical, roots);
}

Result<RebuildCounts> rebuild_index(const db::Pool& pool, const Uuid& user_id,
                                    const std::vector<fs::path>& roots, bool force) {
    auto keys = referencing_rows_service::get_reference_metadata_keys(pool, user_id);
    if (!keys)
        return std::unexpected(failure(fmt::format("load reference keys failed: {}", keys.error().fmt())));
    IndexRun run(pool, user_id, std::move(*keys), roots, force);
    TRY(run.load_stored_times());
    for (const auto& root : roots) {
        auto walked = run.walk_root(root);
        if (!walked) {
            // What was found before the failure is kept; the prune needs a whole walk.
            (void)run.finish_walk();
            return std::unexpected(walked.error());
        }
    }
    TRY(run.prune());
    return run.counts();
}

Result<std::optional<std::string>> find_by_uid(const db::Pool& pool, const Uuid& user_id,
                                               const std::string& uid) {
    auto connection = TRY(pool.acquire());
    auto row = connection->query_opt(
        "SELECT absolute_path FROM file_uid_index WHERE user_id = $1 AND uid = $2", user_id, uid);
    if (!row) return std::unexpected(failure(fmt::format("UID index lookup failed: {}", row.error().fmt())));
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(TRY((*row)->text(0)));
}

Result<std::uint64_t> follow_move(const db::Pool& pool, const Uuid& user_id, const std::string& from,
                                  const std::string& to) {
    auto connection = TRY(pool.acquire());
    // Compared as text by characters on both sides, so the prefix test needs
    // no LIKE pattern (and no escaping of "%" or "_" in names).
    auto moved = TRY(connection->execute(
        "UPDATE file_uid_index SET absolute_path = $3 || substr(absolute_path, char_length($2) + 1), "
        "updated_at = now() WHERE user_id = $1 AND (absolute_path = $2 OR "
        "left(absolute_path, char_length($2) + 1) = $2 || '/')",
        user_id, from, to));
    return static_cast<std::uint64_t>(moved.affected());
}

}  // namespace orvel_backend::services::uid_index_service
