#include "desktop/shell/bridge.hpp"

#include <fmt/format.h>

#include "desktop/context/configuration.hpp"
#include "desktop/shell/external_address.hpp"
#include "desktop/shell/frontend_log.hpp"
#include "desktop/shell/navigation.hpp"

namespace orvel_desktop::shell {

namespace {

using nlohmann::json;
using orvel_backend::Result;
using orvel_backend::error::AppError;


// The bridge object is frozen and not configurable, so page scripts cannot
// replace invoke; the pending calls stay private to the closure. Each call
// posts one JSON text.
constexpr std::string_view kBridgeScriptTemplate = R"js((() => {{
  if (window.{name}) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{channel};
  if (!channel) return;
  const pending = new Map();
  let nextId = 1;
  const bridge = {{
    backendOrigin: "http://127.0.0.1:{port}",
    invoke(cmd, args) {{
      return new Promise((resolve, reject) => {{
        const id = nextId++;
        pending.set(id, {{ resolve, reject }});
        try {{
          channel.postMessage(JSON.stringify({{ id, cmd: String(cmd), args: args === undefined ? {{}} : args }}));
        }} catch (error) {{
          pending.delete(id);
          reject(String(error));
        }}
      }});
    }},
    settle(id, ok, value) {{
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value); else call.reject(value);
    }},
  }};
  Object.defineProperty(window, "{name}", {{ value: Object.freeze(bridge), writable: false, configurable: false, enumerable: false }});
}})();
)js";

std::string js_value(const json& value) {
    // ensure_ascii escapes U+2028 and U+2029 too, which older script engines
    // read as line ends inside a string.
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

AppError bad_argument(std::string_view command, std::string_view argument, std::string_view reason) {
    return AppError::bad_request(argument_error(command, argument, reason));
}

Result<std::optional<bool>> optional_flag(const json& options, std::string_view name) {
    auto found = options.find(name);
    if (found == options.end() || found->is_null()) return std::optional<bool>();
    if (!found->is_boolean())
        return std::unexpected(bad_argument("open", "options", fmt::format("`{}` must be a boolean", name)));
    return std::optional<bool>(found->get<bool>());
}

Result<std::optional<std::string>> optional_text(const json& options, std::string_view name) {
    auto found = options.find(name);
    if (found == options.end() || found->is_null()) return std::optional<std::string>();
    if (!found->is_string())
        return std::unexpected(bad_argument("open", "options", fmt::format("`{}` must be a string", name)));
    return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

std::optional<BridgeCall> parse_bridge_message(std::string_view message) {
    auto parsed = json::parse(message, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    auto id = parsed.find("id");
    auto command = parsed.find("cmd");
    if (id == parsed.end() || !id->is_number_unsigned() || command == parsed.end() || !command->is_string()) {
        return std::nullopt;
    }
    BridgeCall call{id->get<std::uint64_t>(), command->get<std::string>()};
    if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null())
        call.args = std::move(*args);
    return call;
}

std::string bridge_script(std::uint16_t backend_port) {
    return fmt::format(kBridgeScriptTemplate, fmt::arg("name", context::kBridgeObjectName),
                       fmt::arg("channel", kMessageChannel), fmt::arg("port", backend_port));
}

std::string settle_script(std::uint64_t id, const Result<json>& outcome) {
    auto value = outcome ? js_value(*outcome) : js_value(outcome.error().message());
    return fmt::format("window.{}.settle({}, {}, {});", context::kBridgeObjectName, id,
                       outcome ? "true" : "false", value);
}

Result<FolderDialogOptions> parse_dialog_options(const json& args) {
    FolderDialogOptions parsed;
    if (!args.is_object())
        return std::unexpected(bad_argument("open", "options", "the arguments are not an object"));
    auto options = args.find("options");
    if (options == args.end() || options->is_null()) return parsed;
    if (!options->is_object()) return std::unexpected(bad_argument("open", "options", "expected an object"));
    parsed.directory = TRY(optional_flag(*options, "directory")).value_or(false);
    parsed.multiple = TRY(optional_flag(*options, "multiple")).value_or(false);
    parsed.default_path = TRY(optional_text(*options, "defaultPath"));
    parsed.title = TRY(optional_text(*options, "title"));
    return parsed;
}

Result<json> CommandBridge::open(const json& args) {
    auto path = args.is_object() ? args.find("path") : args.end();
    if (!args.is_object() || path == args.end() || !path->is_string()) {
        return std::unexpected(bad_argument("open", "path", "expected the address as a string"));
    }
    // Naming a program to open the address with is not offered.
    if (auto with = args.find("with"); with != args.end() && !with->is_null()) {
        return std::unexpected(bad_argument("open", "with", "opening with a named program is not allowed"));
    }
    const auto& address = path->get_ref<const std::string&>();
    if (!is_openable_address(address)) {
        return std::unexpected(AppError::forbidden("Only http, https and mailto addresses can be opened"));
    }
    TRY(facilities_.open_address(address));
    return nullptr;
}

void CommandBridge::invoke(const BridgeCall& call, std::string_view page_url, std::string_view window_label,
                           const Reply& reply) {
    const auto& command = call.command;
    if (!context::is_facility_command(command)) {
        if (command == "log_frontend") return reply(run_log_frontend(call.args));
        return reply(std::unexpected(AppError::not_found(context::not_found_message(command))));
    }
    auto origin = context::CallOrigin::from_page_url(without_fragment(page_url));
    if (!authority_.resolve(command, window_label, origin)) {
        return reply(std::unexpected(AppError::forbidden(context::not_allowed_message(command))));
    }
    if (command.starts_with(kStorePrefix)) return reply(stores_.run(command, call.args));
    if (command == "plugin:shell|open") return reply(open(call.args));
    if (command == "plugin:dialog|open") {
        auto options = parse_dialog_options(call.args);
        if (!options) return reply(std::unexpected(options.error()));
        return facilities_.pick(*options, reply);
    }
    reply(std::unexpected(AppError::not_found(context::not_found_message(command))));
}

}  // namespace orvel_desktop::shell
