#pragma once
// The window shell on GTK 3 + WebKitGTK 4.1. Created and run on the main
// thread; every WindowShell member may be called from any thread.
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/bridge.h"
#include "bridge/page_transport.h"
#include "nuvra/build_settings.h"
#include "platform/window_shell.h"

namespace nuvra::platform::gtk {

// What the shell hands to the page-command transport for every call that
// passed the frame check: the key, the calling window and page, the payload
// and the one-shot answer channel.
using PageCallHandler =
    std::function<void(const std::string& key, const CallContext& ctx, Payload payload, Resolver resolver)>;

// Serves one request of the local origin; nullopt when nothing answers it.
using LocalAssetServer = std::function<std::optional<struct LocalResponse>(const std::string& uri)>;

struct LocalResponse {
  std::string content_type;
  std::optional<std::string> csp;
  std::string body;
};

struct ShellConfig {
  // The scripts every page's main frame runs first, in this order.
  std::vector<std::string> global_scripts;
  // Directory name below the XDG data and cache homes for web data.
  std::string data_dir_name;
  LocalAssetServer serve_local;
  // Default icon of every window: 8-bit RGBA rows, empty for none.
  std::vector<uint8_t> icon_rgba;
  int icon_width = 0, icon_height = 0;
};

class GtkShell final : public WindowShell {
 public:
  // On the main thread, after gtk_init.
  GtkShell(ShellConfig config, char** argv);
  ~GtkShell() override;

  void set_page_handler(PageCallHandler handler) { handler_ = std::move(handler); }

  // --- WindowShell ---
  bool has_window(const std::string& label) override;
  std::optional<std::string> window_url(const std::string& label) override;
  Result<std::vector<MonitorInfo>> available_monitors(const std::string& label) override;
  std::optional<MonitorInfo> current_monitor(const std::string& label) override;
  std::optional<MonitorInfo> primary_monitor(const std::string& label) override;
  void request_close(const std::string& label) override;
  Status build_window(const WindowSettings& settings) override;
  Status navigate(const std::string& label, const std::string& url) override;
  Status evaluate_script(const std::string& label, const std::string& script) override;
  void emit_all(const std::string& event, const std::string& payload_json) override;
  [[noreturn]] void restart() override;
  Status open_with_system(const std::string& uri) override;
  std::string local_origin_root() const override;

  // --- main thread only (the plugin host runs there) ---
  GtkWindow* gtk_window(const std::string& label);
  WebKitWebView* webview(const std::string& label);
  std::vector<std::string> labels();
  // Event listeners of a window's current page.
  void add_listener(const std::string& label, const std::string& event, int64_t id);
  void remove_listener(const std::string& label, const std::string& event, int64_t id);
  // Delivers to the pages of the windows that `accept` admits.
  void emit_filtered(const std::string& event, const std::string& payload_json,
                     const std::function<bool(const std::string& label)>& accept);
  MonitorInfo monitor_info(GdkMonitor* monitor);

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

  // Runs f on the main thread and returns its value; on the main thread
  // itself f runs directly.
  template <class F>
  auto on_main(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if (on_main_thread()) return f();
    std::packaged_task<R()> task(std::forward<F>(f));
    auto fut = task.get_future();
    post([&task] { task(); });
    return fut.get();
  }
  // Queues f on the main loop; not awaited.
  static void post(std::function<void()> f);

 private:
  struct Window;
  static void on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);

  Status build_on_main(const WindowSettings& settings);
  std::string resolve_url(const WindowSettings& s) const;
  Window* find(const std::string& label);
  void issue_secret(Window& w);
  Window* find(WebKitWebView* view);
  void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
#if NUVRA_TEST_BUILD
  void setup_test_hooks();
  static void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
#endif

  ShellConfig config_;
  char** argv_;
  std::string exe_path_;
  std::thread::id main_thread_;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  PageCallHandler handler_;
  // Main thread only.
  std::map<std::string, std::unique_ptr<Window>> windows_;
};

}  // namespace nuvra::platform::gtk
