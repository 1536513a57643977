#include "desktop/context/command_authority.hpp"

#include <boost/url/grammar/ci_string.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <algorithm>

#include "desktop/context/configuration.hpp"

namespace orvel_desktop::context {

namespace {

// The application's one capability, for the main window.
constexpr std::string_view kCapabilityWindow = "main";
constexpr std::string_view kCapabilityPermissions[] = {"core:default", "dialog:allow-open", "shell:allow-open",
                                                       "store:default"};
constexpr std::string_view kDevelopmentOrigins[] = {"http://127.0.0.1:*", "http://localhost:*"};

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
    return std::ranges::any_of(patterns, [&](const std::string& pattern) { return glob_matches(pattern, label); });
}

// Both sides as plain views: the library's mixed-type overload does not
// compare lengths.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && boost::urls::grammar::ci_is_equal(boost::core::string_view(a.data(), a.size()),
                                                                     boost::core::string_view(b.data(), b.size()));
}

// After an authority the path is empty or begins with "/". The parser takes
// "http://127.0.0.1.evil.example/" as host 127.0.0.1 with the path
// ".evil.example/", so this is checked here.
bool has_authority_path(const boost::urls::url_view& url) {
    std::string_view path = url.encoded_path();
    return path.empty() || path.front() == '/';
}

}  // namespace

CallOrigin CallOrigin::from_page_url(std::string_view url) {
    if (is_app_origin_url(url)) return local();
    return remote(std::string(url));
}

std::optional<OriginPattern> OriginPattern::parse(std::string_view source) {
    // The capability's patterns all have the form "<protocol>://<host>:*".
    auto separator = source.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    std::string_view rest = source.substr(separator + 3);
    if (!rest.ends_with(":*")) return std::nullopt;
    std::string_view host = rest.substr(0, rest.size() - 2);
    if (host.empty() || host.find_first_of("/:@*?#") != std::string_view::npos) return std::nullopt;
    return OriginPattern{std::string(source), std::string(source.substr(0, separator)), std::string(host)};
}

bool OriginPattern::matches(std::string_view url) const {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || !has_authority_path(*parsed)) return false;
    if (!equal_ignoring_case(parsed->scheme(), protocol)) return false;
    // Credentials in the address would let "http://127.0.0.1:1@evil" read as
    // local at a glance; no page of ours carries them.
    if (parsed->has_userinfo()) return false;
    if (parsed->host_type() != boost::urls::host_type::name && parsed->host_type() != boost::urls::host_type::ipv4) {
        return false;
    }
    return equal_ignoring_case(parsed->encoded_host(), hostname);
}

bool glob_matches(std::string_view pattern, std::string_view text) {
    // Iterative wildcard match with one back-track point for the last "*".
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string not_allowed_message(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

std::string not_found_message(std::string_view command) { return fmt::format("Command {} not found", command); }

bool is_facility_command(std::string_view command) { return command.starts_with("plugin:"); }

CommandTable make_granted_table(const PermissionCatalogue& catalogue) {
    std::vector<CommandGrant> grants;
    const std::vector<std::string> windows{std::string(kCapabilityWindow)};
    grants.push_back({GrantOrigin{true, std::nullopt}, windows, {}, std::nullopt});
    for (auto source : kDevelopmentOrigins) {
        grants.push_back({GrantOrigin{false, OriginPattern::parse(source)}, windows, {}, std::nullopt});
    }

    CommandTable table;
    for (auto permission : kCapabilityPermissions) {
        for (auto& key : resolve_permission(catalogue, std::string(permission))) table.insert_or_assign(key, grants);
    }
    return table;
}

CommandAuthority::CommandAuthority(PermissionCatalogue catalogue, CommandTable granted, bool development)
    : catalogue_(std::move(catalogue)), granted_(std::move(granted)), development_(development) {}

CommandAuthority CommandAuthority::make(bool development) {
    auto catalogue = make_permission_catalogue();
    auto granted = make_granted_table(catalogue);
    return CommandAuthority(std::move(catalogue), std::move(granted), development);
}

std::optional<std::vector<CommandGrant>> CommandAuthority::authorize_call(std::string_view command,
                                                                          std::string_view window_label,
                                                                          std::string_view webview_label,
                                                                          const CallOrigin& origin) const {
    const std::string key(command);
    if (denied_.contains(key)) return std::nullopt;
    auto entry = granted_.find(key);
    if (entry == granted_.end()) return std::nullopt;

    std::vector<CommandGrant> kept;
    for (const auto& grant : entry->second) {
        bool origin_matches = false;
        if (grant.origin.is_local) {
            origin_matches = origin.is_local;
        } else if (development_ && !origin.is_local && grant.origin.pattern) {
            origin_matches = grant.origin.pattern->matches(origin.url);
        }
        if (!origin_matches) continue;
        bool label_matches = any_glob_matches(grant.webview_patterns, webview_label) ||
                             any_glob_matches(grant.window_patterns, window_label);
        if (label_matches) kept.push_back(grant);
    }
    if (kept.empty()) return std::nullopt;
    return kept;
}

}  // namespace orvel_desktop::context
