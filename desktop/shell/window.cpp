#include "desktop/shell/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "core/log.hpp"
#include "desktop/shell/bridge.hpp"
#include "desktop/shell/navigation.hpp"

namespace orvel_desktop::shell {

namespace {

namespace log = orvel_backend::log;
using nlohmann::json;

constexpr std::string_view kTarget = "orvel_desktop::shell";

// Everything the window's signal handlers reach; lives on run_main_window's
// stack for the whole event loop.
struct Shell {
    const context::DesktopContext& context;
    const ShellOptions& options;
    StoreFiles stores;
    std::unique_ptr<CommandBridge> bridge;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    bool has_requested_exit = false;

    void raise(RunEvent event) {
        if (options.on_event) options.on_event(event);
    }

    // The exit-requested event, once, however the request came.
    void request_exit() {
        if (has_requested_exit) return;
        has_requested_exit = true;
        raise(RunEvent::ExitRequested);
    }
};

template <class Function>
void connect(gpointer instance, const char* signal, Function* handler, gpointer data) {
    g_signal_connect(instance, signal, G_CALLBACK(handler), data);
}

// --- the page scheme ------------------------------------------------------

void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve_app_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // Only the app's own host is served: another host under the scheme would
    // be another origin holding the app's files.
    if (!context::is_app_origin_url(uri))
        return finish_not_found(request, fmt::format("Unknown address {}", uri));

    auto served = shell->context.assets->resolve_request(webkit_uri_scheme_request_get_path(request));
    if (!served) return finish_not_found(request, served.error().message());

    auto* bytes = g_bytes_new(served->bytes.data(), served->bytes.size());
    auto* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->bytes.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Every HTML answer carries the policy, also the start page served for a
    // deep link, so that injected markup cannot run script with the bridge.
    if (shell->context.configuration.security.sends_content_security_policy &&
        served->content_type.starts_with("text/html")) {
        auto policy = context::content_security_policy(shell->options.backend_port);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

// --- the bridge -----------------------------------------------------------

void settle(WebKitWebView* view, std::uint64_t id, const orvel_backend::Result<json>& outcome) {
    auto script = settle_script(id, outcome);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    auto call = parse_bridge_message(text);
    g_free(text);
    if (!call) {
        log::warn(kTarget, "Ignored a malformed message from the page");
        return;
    }
    // The page that asks is the one the view shows now; its address decides
    // the call's origin.
    const char* page = webkit_web_view_get_uri(shell->view);
    auto* view = shell->view;
    auto id = call->id;
    shell->bridge->invoke(*call, page ? page : "", shell->context.configuration.main_window().label,
                          [view, id](orvel_backend::Result<json> outcome) { settle(view, id, outcome); });
}

orvel_backend::Result<void> open_in_system(const std::string& address) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "the address could not be opened";
        if (error) g_error_free(error);
        return std::unexpected(orvel_backend::error::AppError::internal(message));
    }
    return {};
}

struct PendingDialog {
    Reply reply;
    bool multiple;
};

void on_dialog_response(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    json chosen = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        json paths = json::array();
        for (GSList* item = files; item; item = item->next) {
            paths.push_back(static_cast<char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(files);
        if (!paths.empty()) chosen = pending->multiple ? paths : paths.front();
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
    pending->reply(std::move(chosen));
}

void pick_files(GtkWindow* parent, const FolderDialogOptions& options, Reply reply) {
    auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    auto title = options.title.value_or(options.directory ? "Select Folder" : "Open File");
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, options.multiple);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (options.default_path && g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
    }
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    connect(dialog, "response", on_dialog_response, new PendingDialog{std::move(reply), options.multiple});
    gtk_widget_show(dialog);
}

// --- navigation -----------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: WebKit's own handling
    }
    auto* shell = static_cast<Shell*>(data);
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::optional<std::string_view> start_url;
    if (shell->options.start_url) start_url = *shell->options.start_url;
    auto verdict = decide_navigation(target, start_url, webkit_navigation_action_is_user_gesture(action));
    // A new window never opens inside the app, whatever its address.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && verdict == NavigationVerdict::Stay) {
        verdict = NavigationVerdict::Refuse;
    }
    switch (verdict) {
        case NavigationVerdict::Stay:
            webkit_policy_decision_use(decision);
            return TRUE;
        case NavigationVerdict::OpenOutside:
            webkit_policy_decision_ignore(decision);
            if (auto opened = open_in_system(target); !opened) {
                log::warn(kTarget, "Could not open {} in the system browser: {}", target,
                          opened.error().message());
            }
            return TRUE;
        case NavigationVerdict::Refuse:
            break;
    }
    log::warn(kTarget, "Refused navigation to {}", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open and target=_blank never create a second web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// --- window and loop ------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Shell*>(data)->request_exit();
    return FALSE;  // the exit request is never cancelled: the window closes
}

void on_destroy(GtkWidget*, gpointer) {
    gtk_main_quit();
}

gboolean on_exit_signal(gpointer data) {
    log::info("orvel_desktop", "Exit requested by signal");
    static_cast<Shell*>(data)->request_exit();
    gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) log::debug(kTarget, "Page loaded: {}", webkit_web_view_get_uri(view));
}

WebKitWebContext* make_web_context(Shell& shell) {
    auto data = (shell.options.web_data_folder / "data").string();
    auto cache = (shell.options.web_data_folder / "cache").string();
    auto* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                    "base-cache-directory", cache.c_str(), nullptr);
    auto* web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);

    auto scheme = std::string(context::kAppScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_app_page, &shell, nullptr);
    auto* security = webkit_web_context_get_security_manager(web_context);
    // Secure: the page gets a secure context (crypto.randomUUID, clipboard).
    // CORS-enabled: its fetches to the backend carry the app's origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return web_context;
}

WebKitUserContentManager* make_content_manager(Shell& shell) {
    auto* manager = webkit_user_content_manager_new();
    auto script_text = bridge_script(shell.options.backend_port);
    auto* script = webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    auto channel = std::string(kMessageChannel);
    webkit_user_content_manager_register_script_message_handler(manager, channel.c_str());
    auto signal = "script-message-received::" + channel;
    connect(manager, signal.c_str(), on_script_message, &shell);
    return manager;
}

void apply_settings(WebKitWebView* view, const context::WindowSettings& window, bool is_development) {
    auto* settings = webkit_web_view_get_settings(view);
    if (!window.user_agent.empty()) webkit_settings_set_user_agent(settings, window.user_agent.c_str());
    // Developer tools only in a development build unless the window says.
    webkit_settings_set_enable_developer_extras(settings, window.devtools.value_or(is_development));
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_javascript(settings, !window.javascript_disabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
}

GtkWindow* make_window(Shell& shell) {
    const auto& settings = shell.context.configuration.main_window();
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
    if (settings.min_width || settings.min_height) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(settings.min_width.value_or(0));
        hints.min_height = static_cast<int>(settings.min_height.value_or(0));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_deletable(window, settings.closable);
    gtk_window_set_keep_above(window, settings.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
    gtk_window_set_accept_focus(window, settings.focusable);
    gtk_window_set_focus_on_map(window, settings.focus);
    if (settings.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (settings.maximized) gtk_window_maximize(window);
    if (settings.fullscreen) gtk_window_fullscreen(window);
    connect(window, "delete-event", on_delete, &shell);
    connect(window, "destroy", on_destroy, nullptr);
    return window;
}

void set_default_icon(const context::WindowIcon& icon) {
    if (icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4 || icon.rgba.empty())
        return;
    // The pixels are constant data of the program: no copy, nothing to free.
    auto* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                            static_cast<int>(icon.width), static_cast<int>(icon.height),
                                            static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

void take_exit_signals(Shell& shell) {
    g_unix_signal_add(SIGINT, on_exit_signal, &shell);
    g_unix_signal_add(SIGTERM, on_exit_signal, &shell);
    // The other threads keep both signals blocked, so the kernel delivers them
    // here, to GLib's handler; one that arrived during start-up is taken now.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

}  // namespace

bool has_display() {
    static const bool has_one = [] {
        auto is_set = [](const char* name) {
            const char* value = std::getenv(name);
            return value != nullptr && *value != '\0';
        };
        if (!is_set("DISPLAY") && !is_set("WAYLAND_DISPLAY")) return false;
        return gtk_init_check(nullptr, nullptr) == TRUE;
    }();
    return has_one;
}

void show_error_box(std::string_view title, std::string_view text) {
    std::string message(text);
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    std::string window_title(title);
    gtk_window_set_title(GTK_WINDOW(dialog), window_title.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void post_error_box(std::string title, std::string text) {
    struct Box {
        std::string title;
        std::string text;
    };
    auto show = [](gpointer data) -> gboolean {
        std::unique_ptr<Box> box(static_cast<Box*>(data));
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                                   GTK_BUTTONS_OK, "%s", box->text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), box->title.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
        gtk_widget_show_all(dialog);
        return G_SOURCE_REMOVE;
    };
    // GTK may be called on the loop's thread only; g_idle_add is the one
    // call that may come from any.
    g_idle_add(show, new Box{std::move(title), std::move(text)});
}

void run_main_window(const context::DesktopContext& context, const ShellOptions& options) {
    Shell shell{context, options, StoreFiles(options.store_folder), nullptr};
    shell.bridge = std::make_unique<CommandBridge>(
        context.commands, shell.stores,
        Facilities{open_in_system, [&shell](const FolderDialogOptions& dialog, Reply reply) {
                       pick_files(shell.window, dialog, std::move(reply));
                   }});
    set_default_icon(context.icon);

    auto* web_context = make_web_context(shell);
    auto* content = make_content_manager(shell);
    shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    const auto& settings = context.configuration.main_window();
    apply_settings(shell.view, settings, context.commands.is_development());
    connect(shell.view, "decide-policy", on_decide_policy, &shell);
    connect(shell.view, "create", on_create, nullptr);
    connect(shell.view, "load-changed", on_load_changed, nullptr);

    shell.window = make_window(shell);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));

    auto start = options.start_url.value_or(fmt::format("{}/{}", context::kAppOrigin, settings.url));
    webkit_web_view_load_uri(shell.view, start.c_str());
    if (settings.visible) {
        gtk_widget_show_all(GTK_WIDGET(shell.window));
        log::info("orvel_desktop", "Main window shown");
    }

    take_exit_signals(shell);
    gtk_main();
    shell.raise(RunEvent::Exit);
    g_object_unref(web_context);
}

}  // namespace orvel_desktop::shell
