#include "files/tag_scanner.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base64.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "files/file_roots.hpp"
#include "files/markdown_files.hpp"
#include "files/tag_binding_service.hpp"

namespace orvel_backend::services::tag_scanner {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "orvel_backend::services::tag_scanner";
constexpr std::string_view kUntouched = "untouched";
constexpr std::string_view kNoRoots = "No filesystem roots provided for scan.";

// --- one text ---------------------------------------------------------------

std::string_view trim_start(std::string_view line) {
    auto trimmed = text::trim(line);
    return trimmed.empty() ? std::string_view()
                           : line.substr(static_cast<std::size_t>(trimmed.data() - line.data()));
}

std::string_view trim_end(std::string_view line) {
    auto trimmed = text::trim(line);
    return trimmed.empty()
               ? std::string_view()
               : line.substr(0, static_cast<std::size_t>(trimmed.data() + trimmed.size() - line.data()));
}

// ``` opens or closes a fence, and so does ~~~ unless a fourth tilde follows:
// a line of four tildes is text. The two kinds close each other.
bool is_fence_line(std::string_view line) {
    auto start = trim_start(line);
    if (start.starts_with("```")) return true;
    return start.starts_with("~~~") && (start.size() == 3 || start[3] != '~');
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_tag_character(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

// Vertical tab is not among them: the set is that of ASCII white space.
bool is_ascii_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Inline code (`...`) and strike-through (~~...~~) hide tags; inside either,
// only their delimiters count. A "#" right after a closing delimiter is not
// after white space, so it starts no tag.
void scan_line(std::string_view line, std::uint32_t line_number, std::vector<RawTagMatch>& out) {
    bool is_code = false;
    bool is_struck = false;
    std::size_t index = 0;
    while (index < line.size()) {
        char c = line[index];
        bool is_strike_delimiter = c == '~' && index + 1 < line.size() && line[index + 1] == '~';
        if (c == '`') {
            is_code = !is_code;
            ++index;
        } else if (is_strike_delimiter) {
            is_struck = !is_struck;
            index += 2;
        } else if (!is_code && !is_struck && c == '#' &&
                   (index == 0 || is_ascii_white_space(line[index - 1])) && index + 1 < line.size() &&
                   is_ascii_letter(line[index + 1])) {
            std::size_t end = index + 2;
            while (end < line.size() && is_tag_character(line[end])) ++end;
            out.push_back(RawTagMatch{std::string(line.substr(index + 1, end - index - 1)), std::string(line),
                                      line_number});
            index = end;
        } else {
            ++index;
        }
    }
}

// --- the walk ---------------------------------------------------------------

using DirectoryKey = std::pair<dev_t, ino_t>;

// The path's device and inode, none when it cannot be read.
std::optional<DirectoryKey> directory_key(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return DirectoryKey{info.st_dev, info.st_ino};
}

void warn(std::string_view message, std::string path, log::Field detail) {
    log::emit(log::Level::Warn, kLogTarget, std::string(message),
              {log::display_field("path", std::move(path)), std::move(detail)});
}

// The whole file when it holds at most the limit. None with `error` set when
// it cannot be read; none with `error` empty (and `size` raised) when it grew
// past the limit after its size was taken.
std::optional<std::string> read_limited(const fs::path& path, std::uintmax_t& size, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    std::array<char, 64 * 1024> chunk;
    while (bytes.size() <= kMaxMarkdownFileBytes && file) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        bytes.append(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    if (bytes.size() > kMaxMarkdownFileBytes) {
        size = std::max<std::uintmax_t>(size, bytes.size());
        return std::nullopt;
    }
    return bytes;
}

class Walk {
public:
    explicit Walk(const std::vector<fs::path>& roots) : roots_(roots) {}

    void root(const fs::path& root) {
        std::error_code error;
        fs::directory_entry entry(root, error);
        if (error) return;
        // The root itself is taken through a link; nothing below it is.
        if (entry.is_directory(error)) {
            if (should_skip_dir(entry)) return;
            tree(root);
        } else if (entry.is_regular_file(error)) {
            file(entry);
        }
    }

    ScanOutput take() { return std::move(out_); }

private:
    // Depth first, each folder before its content, entries in listing order.
    void tree(const fs::path& top) {
        std::set<DirectoryKey> visited;
        std::vector<fs::directory_iterator> stack;
        auto enter = [&](const fs::path& folder) {
            auto key = directory_key(folder);
            if (!key || !visited.insert(*key).second) return;
            std::error_code error;
            fs::directory_iterator listing(folder, error);
            if (!error) stack.push_back(std::move(listing));
        };
        enter(top);
        while (!stack.empty()) {
            auto& listing = stack.back();
            if (listing == fs::directory_iterator()) {
                stack.pop_back();
                continue;
            }
            fs::directory_entry entry = *listing;
            std::error_code error;
            listing.increment(error);
            if (error) stack.pop_back();  // the rest of an unreadable folder is passed over
            if (entry.is_symlink(error) || error) continue;
            if (entry.is_directory(error)) {
                if (!should_skip_dir(entry)) enter(entry.path());
            } else if (entry.is_regular_file(error)) {
                file(entry);
            }
        }
    }

    void file(const fs::directory_entry& entry) {
        const auto& path = entry.path();
        if (!markdown_files::is_markdown_file(path) || !file_roots::is_within_roots(path, roots_)) return;
        auto path_text = text::to_utf8_lossy(path.native());
        std::error_code error;
        std::uintmax_t size = entry.file_size(error);
        if (error) size = 0;
        std::string read_error;
        std::optional<std::string> content;
        if (size <= kMaxMarkdownFileBytes) content = read_limited(path, size, read_error);
        if (!content && read_error.empty()) {
            warn("skipping oversized markdown file in tag scan", std::move(path_text),
                 log::field("size_bytes", static_cast<long long>(size)));
            ++out_.files_skipped;
            return;
        }
        if (content && !text::is_valid_utf8(*content)) read_error = "stream did not contain valid UTF-8";
        if (!read_error.empty()) {
            warn("skipping unreadable file in tag scan", std::move(path_text),
                 log::field("error", read_error));
            ++out_.files_skipped;
            return;
        }
        ++out_.files_scanned;
        for (auto& found : scan_file(*content))
            out_.matches.push_back(
                FileTagMatch{path_text, std::move(found.tag), std::move(found.line_text), found.line_number});
    }

    const std::vector<fs::path>& roots_;
    ScanOutput out_;
};

// --- the report -------------------------------------------------------------

struct BindingRow {
    Uuid binding_id;
    std::string tag;
    Uuid workflow_id;
    std::string workflow_name;
    std::string workflow_execution_mode;
};

// A bound tag's occurrence, with the line hash that finds its stored state.
struct Occurrence {
    const FileTagMatch* match;
    Bytes hash;
};

// NUL occurs in no path, hex text or tag, so it separates them unambiguously.
std::string state_key(std::string_view file_path, std::string_view hash_hex, std::string_view tag) {
    std::string key;
    key.reserve(file_path.size() + hash_hex.size() + tag.size() + 2);
    key.append(file_path).push_back('\0');
    key.append(hash_hex).push_back('\0');
    key.append(tag);
    return key;
}

Result<std::vector<BindingRow>> active_bindings(db::Connection& connection, UserId user) {
    auto result = connection.execute(
        "SELECT b.binding_id, b.tag, b.workflow_id, w.name AS workflow_name, "
        "w.execution_mode AS workflow_execution_mode "
        "FROM tag_workflow_bindings b JOIN unified_workflows w ON w.workflow_id = b.workflow_id "
        "WHERE b.user_id = $1 AND b.deleted_at IS NULL",
        user.value);
    if (!result) {
        if (tag_binding_service::is_missing_workflows_table(result.error())) return std::vector<BindingRow>();
        return std::unexpected(result.error());
    }
    std::vector<BindingRow> rows;
    for (const auto& row : result->rows())
        rows.push_back(BindingRow{TRY(row.uuid("binding_id")), TRY(row.text("tag")),
                                  TRY(row.uuid("workflow_id")), TRY(row.text("workflow_name")),
                                  TRY(row.text("workflow_execution_mode"))});
    return rows;
}

Result<std::unordered_set<std::string>> ignored_tags(db::Connection& connection, UserId user) {
    auto result = TRY(connection.execute("SELECT tag FROM ignored_tags WHERE user_id = $1", user.value));
    std::unordered_set<std::string> tags;
    for (const auto& row : result.rows()) tags.insert(TRY(row.text("tag")));
    return tags;
}

// The stored status of every occurrence that has one, in one statement.
Result<std::unordered_map<std::string, std::string>> prior_states(
    db::Connection& connection, UserId user,
    const std::unordered_map<std::string, std::vector<Occurrence>>& bound) {
    auto keys = nlohmann::json::array();
    for (const auto& [tag, occurrences] : bound)
        for (const auto& occurrence : occurrences)
            keys.push_back({{"file_path", occurrence.match->file_path},
                            {"line_text_hash", hash::to_hex(occurrence.hash)},
                            {"tag", tag}});
    std::unordered_map<std::string, std::string> states;
    if (keys.empty()) return states;
    auto result = TRY(connection.execute(
        "SELECT s.file_path, encode(s.line_text_hash, 'hex') AS line_text_hash, s.tag, s.status "
        "FROM tag_match_state s WHERE s.user_id = $1 AND (s.file_path, s.line_text_hash, s.tag) IN ("
        "SELECT k.file_path, decode(k.line_text_hash, 'hex'), k.tag "
        "FROM jsonb_to_recordset($2::jsonb) AS k(file_path text, line_text_hash text, tag text))",
        user.value, keys));
    for (const auto& row : result.rows())
        states.emplace(
            state_key(TRY(row.text("file_path")), TRY(row.text("line_text_hash")), TRY(row.text("tag"))),
            TRY(row.text("status")));
    return states;
}

models::BoundTag bound_tag(const BindingRow& binding, std::vector<Occurrence>& occurrences,
                           const std::unordered_map<std::string, std::string>& states) {
    std::ranges::stable_sort(occurrences, [](const Occurrence& left, const Occurrence& right) {
        return std::tie(left.match->file_path, left.match->line_number) <
               std::tie(right.match->file_path, right.match->line_number);
    });
    models::BoundTag group{binding.tag,
                           binding.binding_id,
                           binding.workflow_id,
                           binding.workflow_name,
                           binding.workflow_execution_mode,
                           {}};
    group.matches.reserve(occurrences.size());
    for (const auto& occurrence : occurrences) {
        const auto& match = *occurrence.match;
        auto state = states.find(state_key(match.file_path, hash::to_hex(occurrence.hash), binding.tag));
        group.matches.push_back(models::TagMatch{
            match.file_path, match.line_number, match.line_text, base64::encode(occurrence.hash),
            state == states.end() ? std::string(kUntouched) : state->second});
    }
    return group;
}

}  // namespace

std::vector<RawTagMatch> scan_file(std::string_view text) {
    std::vector<RawTagMatch> out;
    bool is_in_fence = false;
    std::uint32_t line_number = 0;
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        ++line_number;
        if (is_fence_line(line)) {
            is_in_fence = !is_in_fence;
        } else if (!is_in_fence) {
            scan_line(line, line_number, out);
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

Bytes line_text_hash(std::string_view line_text) {
    return hash::sha256(trim_end(line_text));
}

bool should_skip_dir(const fs::directory_entry& entry) {
    std::error_code error;
    if (entry.is_symlink(error) || !entry.is_directory(error)) return false;
    const auto& path = entry.path();
    std::string name = path.has_filename() ? path.filename().native() : path.native();
    if (!text::is_valid_utf8(name)) return false;
    if (name.starts_with('.')) return name != "." && name != "..";
    static const std::set<std::string_view> kToolFolders = {"node_modules", "target", "dist", "venv",
                                                            "__pycache__"};
    return kToolFolders.contains(name);
}

ScanOutput walk_roots(const std::vector<fs::path>& roots) {
    Walk walk(roots);
    for (const auto& root : roots) walk.root(root);
    return walk.take();
}

Result<models::ScanResponse> scan(const db::Pool& pool, UserId user, const std::vector<fs::path>& roots) {
    if (roots.empty()) return std::unexpected(AppError::bad_request(std::string(kNoRoots)));
    auto started = std::chrono::steady_clock::now();
    ScanOutput walked;
    try {
        walked = walk_roots(roots);
    } catch (const std::exception& failure) {
        return std::unexpected(AppError::internal(fmt::format("Tag scan task panicked: {}", failure.what())));
    }

    auto connection = TRY(pool.acquire());
    auto bindings = TRY(active_bindings(*connection, user));
    auto ignored = TRY(ignored_tags(*connection, user));

    // A tag both bound and ignored is bound: ignoring only thins out the
    // unbound section.
    std::unordered_map<std::string, std::vector<Occurrence>> bound;
    for (const auto& binding : bindings) bound.try_emplace(binding.tag);
    std::map<std::string, std::uint32_t> unbound;  // byte order of tags
    for (const auto& match : walked.matches) {
        if (auto occurrences = bound.find(match.tag); occurrences != bound.end()) {
            occurrences->second.push_back(Occurrence{&match, line_text_hash(match.line_text)});
        } else if (!ignored.contains(match.tag)) {
            ++unbound[match.tag];
        }
    }
    auto states = TRY(prior_states(*connection, user, bound));

    models::ScanResponse response;
    for (const auto& binding : bindings) {
        auto& occurrences = bound[binding.tag];
        if (!occurrences.empty()) response.bound.push_back(bound_tag(binding, occurrences, states));
    }
    std::ranges::sort(response.bound, {}, &models::BoundTag::tag);
    for (const auto& [tag, count] : unbound)
        response.discovered_unbound.push_back(models::UnboundTag{tag, count});
    std::ranges::stable_sort(response.discovered_unbound, std::greater<>(),
                             &models::UnboundTag::occurrence_count);

    response.scan_stats = models::ScanStats{
        walked.files_scanned, walked.files_skipped, static_cast<std::uint32_t>(walked.matches.size()),
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
                .count())};
    return response;
}

}  // namespace orvel_backend::services::tag_scanner
