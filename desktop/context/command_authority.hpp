#pragma once

// Which facility commands a page may invoke: the table of granted command
// keys ("plugin:<facility>|<command>") and the check the shell applies to
// every invocation. Application commands (no "plugin:" prefix, only
// `log_frontend`) are not governed by the table.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/context/permission_catalogue.hpp"

namespace orvel_desktop::context {

// Where an invocation comes from: a page that the shell served from its own
// scheme (local), or any other page (remote, with its full URL).
struct CallOrigin {
    bool is_local = false;
    std::string url;

    static CallOrigin local() { return {true, {}}; }
    static CallOrigin remote(std::string url) { return {false, std::move(url)}; }
    // From the calling page's address: local exactly when it is the
    // application's own origin (see is_app_origin_url).
    static CallOrigin from_page_url(std::string_view url);
};

// A remote origin pattern such as "http://127.0.0.1:*": protocol and host
// fixed, any port, path, query and fragment.
struct OriginPattern {
    std::string source;
    std::string protocol;  // "http"
    std::string hostname;  // "127.0.0.1"

    static std::optional<OriginPattern> parse(std::string_view source);
    bool matches(std::string_view url) const;
};

struct GrantOrigin {
    bool is_local = true;
    std::optional<OriginPattern> pattern;  // set for remote grants
};

struct CommandGrant {
    GrantOrigin origin;
    std::vector<std::string> window_patterns;   // glob patterns over window labels
    std::vector<std::string> webview_patterns;  // glob patterns over web-view labels
    std::optional<std::uint64_t> scope;
};

using CommandTable = std::map<std::string, std::vector<CommandGrant>>;

// Glob over a whole label, case-sensitive: "*" any run, "?" one character.
bool glob_matches(std::string_view pattern, std::string_view text);

// The texts with which a refused or unhandled invocation fails.
std::string not_allowed_message(std::string_view command);  // "Command <c> not allowed by ACL"
std::string not_found_message(std::string_view command);    // "Command <c> not found"

// True for a facility command ("plugin:" prefix); such commands are checked.
bool is_facility_command(std::string_view command);

// The granted table of the application's one capability: every key with its
// grants local, "http://127.0.0.1:*", "http://localhost:*", window "main".
CommandTable make_granted_table(const PermissionCatalogue& catalogue);

class CommandAuthority {
public:
    // In a release build (development false) only local grants can match:
    // pages from 127.0.0.1 or localhost servers are refused even though the
    // table lists them, because any local web server could otherwise drive
    // the store, dialog and opener commands.
    CommandAuthority(PermissionCatalogue catalogue, CommandTable granted, bool development);

    // The built authority of the application.
    static CommandAuthority make(bool development);

    // The grants of the key that admit this call, in table order, or nothing
    // when the call is refused. A key not in the table is refused.
    std::optional<std::vector<CommandGrant>> authorize_call(std::string_view command,
                                                            std::string_view window_label,
                                                            std::string_view webview_label,
                                                            const CallOrigin& origin) const;

    // authorize_call with the web view labelled like its window (the shell
    // has one web view per window).
    std::optional<std::vector<CommandGrant>> resolve(std::string_view command, std::string_view window_label,
                                                     const CallOrigin& origin) const {
        return authorize_call(command, window_label, window_label, origin);
    }

    const PermissionCatalogue& catalogue() const { return catalogue_; }
    const CommandTable& granted() const { return granted_; }
    const CommandTable& denied() const { return denied_; }
    bool checks_application_commands() const { return false; }
    bool is_development() const { return development_; }

private:
    PermissionCatalogue catalogue_;
    CommandTable granted_;
    CommandTable denied_;
    bool development_;
};

}  // namespace orvel_desktop::context
