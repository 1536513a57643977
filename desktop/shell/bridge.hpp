#pragma once

// The page-to-shell command channel, without GTK: what a call looks like on
// the wire, how its answer goes back into the page, and which command runs.
// The page's script posts {id, cmd, args}; the shell answers by calling the
// bridge object's settle function with the id.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "desktop/context/command_authority.hpp"
#include "desktop/shell/store.hpp"

namespace orvel_desktop::shell {

// The name of the script message channel between the page and the shell.
inline constexpr std::string_view kMessageChannel = "morvex";

struct BridgeCall {
    std::uint64_t id = 0;
    std::string command;
    nlohmann::json args = nlohmann::json::object();
};

// Nothing when the message is not a call object with a numeric id and a
// command text (a page cannot be answered without its id).
std::optional<BridgeCall> parse_bridge_message(std::string_view message);

// The script placed into every top-level page before its own scripts: it
// defines the bridge object with invoke(cmd, args) -> Promise, and tells the
// page where the backend listens (the port may have been chosen at start).
std::string bridge_script(std::uint16_t backend_port);

// A script that resolves (success) or rejects (with the error's text) the
// page's pending call. Values are JSON with every non-ASCII character
// escaped, so no text from the call can end the expression.
std::string settle_script(std::uint64_t id, const orvel_backend::Result<nlohmann::json>& outcome);

struct FolderDialogOptions {
    bool directory = false;
    bool multiple = false;
    std::optional<std::string> default_path;
    std::optional<std::string> title;
};

// The "options" of "plugin:dialog|open"; absent options are the defaults.
orvel_backend::Result<FolderDialogOptions> parse_dialog_options(const nlohmann::json& args);

using Reply = std::function<void(orvel_backend::Result<nlohmann::json>)>;

// What the shell's native side offers the bridge; the window provides them,
// tests fake them.
struct Facilities {
    // Hands an address that passed is_openable_address to the system.
    std::function<orvel_backend::Result<void>(const std::string& address)> open_address;
    // Shows the file dialog and replies later with a path, a list of paths or
    // null when the user cancels.
    std::function<void(const FolderDialogOptions& options, Reply reply)> pick;
};

class CommandBridge {
public:
    CommandBridge(const context::CommandAuthority& authority, StoreFiles& stores, Facilities facilities)
        : authority_(authority), stores_(stores), facilities_(std::move(facilities)) {}

    // Runs one call from the page at page_url in the window with this label
    // and replies exactly once. Facility commands must pass the authority;
    // log_frontend is the application's own command and is not checked.
    void invoke(const BridgeCall& call, std::string_view page_url, std::string_view window_label,
                const Reply& reply);

private:
    orvel_backend::Result<nlohmann::json> open(const nlohmann::json& args);

    const context::CommandAuthority& authority_;
    StoreFiles& stores_;
    Facilities facilities_;
};

}  // namespace orvel_desktop::shell
