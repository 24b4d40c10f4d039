// The main window: a WebKitGTK web view on the bridge's address.
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "kestrune/build_config.hpp"
#include "main/shell/platform.hpp"
#include "main/shell/window.hpp"

namespace kestrune::shell {

namespace {

// Default size in pixels at creation; the user can still resize the window.
constexpr int kWidth = 1200;
constexpr int kHeight = 800;

// True only while gtk_main runs, so quit_window queues nothing when no loop would take it; atomic
// because other threads read it.
std::atomic<bool> g_running{false};
std::string g_origin;  // the bridge's http://127.0.0.1:PORT

// alert() and confirm() become native dialogs of the window.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer window) {
  // Prompts and other dialog kinds return FALSE and are left to WebKit's own handling.
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(window), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, alert ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), build::kProductName);
  // gtk_dialog_run blocks in a nested loop until the user answers; the script waits on the dialog
  // meanwhile.
  const int response = gtk_dialog_run(GTK_DIALOG(box));
  // Only confirm reports a choice; closing the box counts as not confirmed because the response is
  // then not OK.
  if (!alert) webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(box);
  return TRUE;
}

// Downloads go to the user's download folder, never over an existing file.
gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  namespace fs = std::filesystem;
  // Falls back to ~/Downloads when no download folder is configured.
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  fs::path dir = folder ? fs::path(folder) : fs::path(g_get_home_dir()) / "Downloads";
  std::error_code ec;
  // The error code keeps a failure here from throwing.
  fs::create_directories(dir, ec);
  // filename() drops any directory part of the suggestion, so "../a/x.txt" becomes "x.txt"; a null
  // or empty suggestion becomes "download".
  const fs::path name = fs::path(suggested && *suggested ? suggested : "download").filename();
  fs::path target = dir / name;
  // Numbers are tried upward until a free name is found: with report.pdf taken, the next tries are
  // "report (1).pdf", then "report (2).pdf".
  for (int n = 1; fs::exists(target, ec); ++n) {
    target = dir / (name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string());
  }
  // If the path cannot become a file URI, FALSE leaves the destination to WebKit.
  gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
  if (uri == nullptr) return FALSE;
  webkit_download_set_destination(download, uri);
  g_free(uri);
  spdlog::info("download saved to {}", target.string());
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // A destination handler is attached to each download as it starts.
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// A plain prefix test against g_origin, which run_window sets before any page loads.
bool is_own_page(const char* uri) {
  return uri && std::string_view(uri).starts_with(g_origin);
}

// Links that lead away from the interface open in the system's browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  // Only navigations and new-window requests are judged; response decisions go on unchanged.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // Only in-window navigations to the bridge origin, blob: or about: addresses, or with no URI
  // stay in the view. New-window requests never do, even to the bridge's own pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_own_page(uri) || !uri || std::string_view(uri).starts_with("blob:") ||
       std::string_view(uri).starts_with("about:"))) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  if (uri) {
    // A refusal or failure to open is only logged; the page is not told.
    if (auto opened = open_with_system(uri); !opened) spdlog::warn("{}", opened.error());
  }
  return TRUE;
}

// Runs on the GTK loop's thread, where gtk_main_quit must be called; G_SOURCE_REMOVE makes it run
// once.
gboolean quit_idle(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

bool display_available() {
  // Presence is judged from the environment alone: a non-empty X11 or Wayland display variable.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool run_window(const std::string& url) {
  // gtk_init_check answers false instead of aborting when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr)) return false;
  g_origin = url.substr(0, url.find('/', url.find("://") + 3));

  WebKitWebContext* context = webkit_web_context_get_default();
  // Under a C locale the page would see the language "C", on which Intl throws.
  const gchar* languages[] = {"en-US", nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), build::kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_widget_set_name(window, "main");

  GtkWidget* view = webkit_web_view_new_with_context(context);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Developer tools are on when KESTRUNE_DEVTOOLS is set to any value, even an empty one.
  webkit_settings_set_enable_developer_extras(settings, std::getenv("KESTRUNE_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), window);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  gtk_container_add(GTK_CONTAINER(window), view);
  // Closing the window ends gtk_main, so run_window returns.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
  gtk_widget_show_all(window);

  g_running = true;
  gtk_main();
  g_running = false;
  return true;
}

void quit_window() {
  // From any thread the quit is posted as an idle callback instead of calling GTK directly.
  if (g_running) g_idle_add(quit_idle, nullptr);
}

}  // namespace kestrune::shell
