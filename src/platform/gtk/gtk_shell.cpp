#include "platform/gtk/gtk_shell.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libsoup/soup.h>

#include "nuvra/build_settings.h"

namespace nuvra::platform::gtk {

namespace {

constexpr const char* kChannel = "nuvra";
constexpr const char* kScheme = "nuvra";
constexpr const char* kLocalRoot = "nuvra://localhost/";

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buf) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// A rejection of a signed call travels as its JSON string, which the page
// interface decodes: WebKit takes the message as a C string, which a NUL
// would cut short. Unsigned posts (not from our script) get plain text.
void reject_reply(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, Answer::reject(text).json.c_str());
}

// Keeps a script reply alive until the answer comes, from whatever thread;
// it is answered and released on the main thread only. The call's JS context
// is WebKit's shared one, which WebKit drops after ten idle seconds and makes
// anew for the next message. The shell only watches it: holding it made the
// shell's release end the old engine VM beside the new one, which crashed the
// UI process. An answer is made in that context while WebKit keeps it, else
// in the current one, taken from an evaluation in the page.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GWeakRef js;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(webkit_script_message_reply_ref(r)) {
    g_weak_ref_init(&js, c);
  }
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_weak_ref_clear(&js);
  }
  // The JSON text itself: a JS object built here would reach the page with
  // its members reordered, and records keep their member order.
  void return_text(JSCContext* context, const std::string& json) {
    JSCValue* v = jsc_value_new_string(context, json.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
  void answer(const Answer& a, WebKitWebView* view, const std::shared_ptr<PendingReply>& self) {
    if (!a.ok) {
      webkit_script_message_reply_return_error_message(reply, a.json.c_str());
      return;
    }
    if (auto* context = static_cast<JSCContext*>(g_weak_ref_get(&js))) {
      return_text(context, a.json);
      g_object_unref(context);
      return;
    }
    using Later = std::pair<std::shared_ptr<PendingReply>, std::string>;
    webkit_web_view_evaluate_javascript(
        view, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Later> later(static_cast<Later*>(data));
          JSCValue* zero = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (!zero) {
            reject_reply(later->first->reply, "the page has navigated away");
            return;
          }
          later->first->return_text(jsc_value_get_context(zero), later->second);
          g_object_unref(zero);
        },
        new Later(self, a.json));
  }
};

// Destroys a PendingReply on the main thread even when its last owner is a
// worker (a task that never answers, e.g. one that restarts the program).
struct MainThreadDeleter {
  void operator()(PendingReply* p) const { GtkShell::post([p] { delete p; }); }
};

// The address of a notice, from the text after its signature: "u":"…"}.
std::optional<std::string> address_notice(std::string_view rest) {
  constexpr std::string_view kKey = "\"u\":";
  if (!rest.starts_with(kKey) || !rest.ends_with('}')) return std::nullopt;
  rest.remove_prefix(kKey.size());
  rest.remove_suffix(1);
  Json value = Json::parse(rest, nullptr, false);
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

gboolean run_posted(gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  (*f)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Events handed to a page and not yet run there; main thread only. A
// restart waits for them, so that the pages see the last status.
int events_in_flight = 0;

void on_event_run(GObject* source, GAsyncResult* result, gpointer) {
  GError* e = nullptr;
  if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &e)) g_object_unref(v);
  if (e) g_error_free(e);
  --events_in_flight;
}

}  // namespace

struct GtkShell::Window {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  // Known only to the script injected into the main frame of one document:
  // a message without the current document's secret came from a frame, or
  // from a document the window has left (WebKit lets a detached document
  // still run and post). A new secret is issued when a navigation starts;
  // the document committed with it is the only one whose calls count.
  std::string committed_secret;
  std::string pending_secret;
  std::vector<std::string> init_scripts;
  // The address of the document that holds the committed secret, as that
  // document itself told it first thing (read through the built-ins before
  // any script of the page ran); unknown from its commit until then. The
  // view's URI is no substitute: it names a requested page as soon as a
  // load is asked for, and WebKit may never set it back when that load is
  // stopped or fails while the old document stays.
  std::optional<std::string> address;
  std::map<std::string, std::set<int64_t>> listeners;
};

void GtkShell::post(std::function<void()> f) {
  // Always queued, also from the main thread itself: a close requested by a
  // command must not take the calling window away before the call answers.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(f)), free_posted);
}

GtkShell::GtkShell(ShellConfig config, char** argv)
    : config_(std::move(config)), argv_(argv), main_thread_(std::this_thread::get_id()) {
  // Where the program is installed, taken now: an update swaps a new program
  // in at that path, while /proc/self/exe keeps naming the running (old) one.
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) exe_path_.assign(exe, static_cast<size_t>(n));
  // Web data (local storage among it) persists per user across restarts.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), config_.data_dir_name.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), config_.data_dir_name.c_str(), nullptr);
  data_manager_ = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory",
                                                  cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
  if (!config_.icon_rgba.empty()) {
    GBytes* bytes = g_bytes_new(config_.icon_rgba.data(), config_.icon_rgba.size());
    icon_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config_.icon_width, config_.icon_height,
                                      config_.icon_width * 4);
    g_bytes_unref(bytes);
  }
#if NUVRA_TEST_BUILD
  setup_test_hooks();
#endif
}

GtkShell::~GtkShell() {
  for (auto& [label, w] : windows_) {
    if (w->window) gtk_widget_destroy(w->window);
  }
  windows_.clear();
  if (icon_) g_object_unref(icon_);
  g_object_unref(context_);
  g_object_unref(data_manager_);
}

void GtkShell::issue_secret(Window& w) {
  w.pending_secret = random_hex(32);
  // Our interface first, then the window's own initialization scripts, all
  // at document start in the main frame only.
  webkit_user_content_manager_remove_all_scripts(w.ucm);
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w.ucm, script);
    webkit_user_script_unref(script);
  };
  for (const auto& g : config_.global_scripts) add_script(replace_all(g, "@SECRET@", w.pending_secret));
  for (const auto& sc : w.init_scripts) add_script(sc);
}

GtkShell::Window* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

GtkShell::Window* GtkShell::find(WebKitWebView* view) {
  for (auto& [label, w] : windows_)
    if (w->view == view) return w.get();
  return nullptr;
}

GtkWindow* GtkShell::gtk_window(const std::string& label) {
  Window* w = find(label);
  return w ? GTK_WINDOW(w->window) : nullptr;
}

WebKitWebView* GtkShell::webview(const std::string& label) {
  Window* w = find(label);
  return w ? w->view : nullptr;
}

std::vector<std::string> GtkShell::labels() {
  std::vector<std::string> out;
  for (auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// ---------------------------------------------------------------- windows

bool GtkShell::has_window(const std::string& label) {
  return on_main([&] { return find(label) != nullptr; });
}

std::optional<std::string> GtkShell::window_url(const std::string& label) {
  return on_main([&]() -> std::optional<std::string> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    return w->address;
  });
}

std::string GtkShell::local_origin_root() const { return kLocalRoot; }

std::string GtkShell::resolve_url(const WindowSettings& s) const {
  if (s.external) return s.url;
  gchar* u = g_uri_resolve_relative(kLocalRoot, s.url.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string out = u ? u : kLocalRoot;
  g_free(u);
  return out;
}

Status GtkShell::build_window(const WindowSettings& settings) {
  return on_main([&] { return build_on_main(settings); });
}

Status GtkShell::build_on_main(const WindowSettings& s) {
  if (find(s.label)) return err("a window with the label `" + s.label + "` already exists");
  auto w = std::make_unique<Window>();
  w->label = s.label;
  w->init_scripts = s.init_scripts;

  w->ucm = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kChannel, nullptr)) {
    g_object_unref(w->ucm);
    return err("the page-command channel could not be registered");
  }
  g_signal_connect(w->ucm, "script-message-with-reply-received::nuvra", G_CALLBACK(on_script_message), this);
#if NUVRA_TEST_BUILD
  webkit_user_content_manager_register_script_message_handler(w->ucm, "nuvraTest");
  g_signal_connect(w->ucm, "script-message-received::nuvraTest", G_CALLBACK(on_test_message), this);
#endif

  w->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", w->ucm, nullptr));
  g_object_unref(w->ucm);  // the view holds it
  WebKitSettings* ws = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_javascript(ws, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(ws, FALSE);
  webkit_settings_set_enable_developer_extras(ws, build::kTestBuild);
  // A page kept in the back/forward cache could still post calls and take
  // answers after the window moved on to another page (and origin).
  webkit_settings_set_enable_page_cache(ws, FALSE);

  // A window manager stacks even keep-above windows below a fullscreen
  // window on another monitor than the focused one. An overlay is a popup
  // instead: the window manager leaves it alone, it is mapped above every
  // managed window and never takes the keyboard from the focused one.
  GtkWidget* win = gtk_window_new(s.overlay ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  w->window = win;
  gtk_window_set_title(GTK_WINDOW(win), s.title.c_str());
  if (icon_) gtk_window_set_icon(GTK_WINDOW(win), icon_);
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(std::lround(s.width)),
                              static_cast<int>(std::lround(s.height)));
  if (s.min_width || s.min_height) {
    GdkGeometry geom{};
    geom.min_width = static_cast<int>(std::lround(s.min_width.value_or(0)));
    geom.min_height = static_cast<int>(std::lround(s.min_height.value_or(0)));
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geom, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(win), s.resizable);
  gtk_window_set_decorated(GTK_WINDOW(win), s.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(win), s.always_on_top);
  gtk_window_set_focus_on_map(GTK_WINDOW(win), s.focused);
  GdkDisplay* display = gdk_display_get_default();
  if (s.x && s.y) gtk_window_move(GTK_WINDOW(win), static_cast<int>(std::lround(*s.x)), static_cast<int>(std::lround(*s.y)));
  if (s.fullscreen) {
    GdkMonitor* mon = nullptr;
    if (s.x && s.y && display)
      mon = gdk_display_get_monitor_at_point(display, static_cast<int>(*s.x), static_cast<int>(*s.y));
    int index = -1;
    if (mon && display)
      for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
        if (gdk_display_get_monitor(display, i) == mon) index = i;
    if (index >= 0) {
      // Without a window manager (a kiosk session) nobody resizes the window
      // for its fullscreen state: it starts at the monitor's size itself.
      GdkRectangle g;
      gdk_monitor_get_geometry(mon, &g);
      gtk_window_set_default_size(GTK_WINDOW(win), g.width, g.height);
      gtk_window_fullscreen_on_monitor(GTK_WINDOW(win), gtk_window_get_screen(GTK_WINDOW(win)), index);
    } else
      gtk_window_fullscreen(GTK_WINDOW(win));
  }
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(w->view));

  g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), this);
#if NUVRA_TEST_BUILD
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), this);
#endif
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  issue_secret(*w);

  const std::string url = resolve_url(s);
  Window* raw = w.get();
  windows_[s.label] = std::move(w);
  webkit_web_view_load_uri(raw->view, url.c_str());
  if (s.visible) {
    gtk_widget_show_all(win);
    if (s.focused) gtk_window_present(GTK_WINDOW(win));
  } else {
    gtk_widget_show(GTK_WIDGET(raw->view));
  }
  return ok_status();
}

void GtkShell::on_destroy(GtkWidget* widget, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  for (auto it = self->windows_.begin(); it != self->windows_.end(); ++it) {
    if (it->second->window == widget) {
      self->windows_.erase(it);
      break;
    }
  }
  // The program ends with its last window.
  if (self->windows_.empty() && gtk_main_level() > 0) gtk_main_quit();
}

void GtkShell::request_close(const std::string& label) {
  post([this, label] {
    Window* w = find(label);
    if (!w) return;
    // The ordinary close request: as if the user had closed the window.
    GdkEvent* ev = gdk_event_new(GDK_DELETE);
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (gw) {
      ev->any.window = GDK_WINDOW(g_object_ref(gw));
      ev->any.send_event = TRUE;
      gtk_main_do_event(ev);
      gdk_event_free(ev);
    } else {
      gdk_event_free(ev);
      gtk_widget_destroy(w->window);
    }
  });
}

Status GtkShell::navigate(const std::string& label, const std::string& url) {
  return on_main([&]() -> Status {
    Window* w = find(label);
    if (!w) return err("window not found: " + label);
    GError* e = nullptr;
    if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, &e)) {
      std::string text = e ? e->message : "invalid URL";
      if (e) g_error_free(e);
      return err(text);
    }
    webkit_web_view_load_uri(w->view, url.c_str());
    return ok_status();
  });
}

void GtkShell::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  Window* w = self->find(view);
  if (!w) return;
  if (event == WEBKIT_LOAD_STARTED) {
    // Only the document about to be created gets the new secret.
    self->issue_secret(*w);
  } else if (event == WEBKIT_LOAD_COMMITTED) {
    w->committed_secret = w->pending_secret;
    w->address.reset();
    // Listeners belonged to the page that is gone.
    w->listeners.clear();
  }
#if NUVRA_TEST_BUILD
  if (event == WEBKIT_LOAD_FINISHED && std::getenv("NUVRA_TEST_REPORT_LOADS")) {
    std::printf("[%s] loaded %s\n", w->label.c_str(), w->address.value_or("?").c_str());
    std::fflush(stdout);
  }
  // A script the test runs in every loaded page's main world.
  if (const char* probe = std::getenv("NUVRA_TEST_PROBE"); probe && event == WEBKIT_LOAD_FINISHED)
    webkit_web_view_evaluate_javascript(view, probe, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
#endif
}

#if NUVRA_TEST_BUILD
gboolean GtkShell::on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* e, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  Window* w = self->find(view);
  if (w && std::getenv("NUVRA_TEST_REPORT_LOADS")) {
    std::printf("[%s] load failed %s: %s\n", w->label.c_str(), uri ? uri : "", e ? e->message : "");
    std::fflush(stdout);
  }
  return FALSE;
}
#endif

void GtkShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                         gpointer self_ptr) {
  // A terminal must not be left showing a dead page: a web process that
  // crashed or was killed takes its window's page down with it, so the page
  // is loaded again. The dead page's pending calls fare as after any
  // navigation: their answers are dropped.
  auto* self = static_cast<GtkShell*>(self_ptr);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->find(view)) return;
  webkit_web_view_reload(view);
}

// ---------------------------------------------------------------- page calls

void GtkShell::on_script_message(WebKitUserContentManager* ucm, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  Window* w = nullptr;
  for (auto& [label, win] : self->windows_)
    if (win->ucm == ucm) w = win.get();
  if (!w) {
    webkit_script_message_reply_return_error_message(reply, "window not found");
    return;
  }
  self->handle_message(*w, value, reply);
}

void GtkShell::handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
  std::shared_ptr<char> text;
  if (jsc_value_is_string(value)) text.reset(jsc_value_to_string(value), g_free);
  // Only our script in the main frame knows the secret: a frame (or
  // anything else that finds the channel) is refused before its message is
  // read any further.
  const std::string_view message = text ? std::string_view(text.get()) : std::string_view();
  if (!text || !signed_by(message, w.committed_secret)) {
    webkit_script_message_reply_return_error_message(reply, "page call refused: not from the main frame of a page");
    return;
  }
  // The document's first message, before any script of the page runs, says
  // where it is: {"s":…,"u":"<address>"}. Its calls are judged by that, and
  // nothing but the next document's own word changes it.
  constexpr std::string_view kSignature = R"({"s":"",)";  // around the secret
  if (auto told = address_notice(message.substr(kSignature.size() + w.committed_secret.size()))) {
    if (!w.address) w.address = std::move(*told);
    JSCValue* none = jsc_value_new_null(jsc_value_get_context(value));
    webkit_script_message_reply_return_value(reply, none);
    g_object_unref(none);
    return;
  }
  Result<PageMessage> call = read_page_message(text, message);
  const std::string key = call ? call->key : std::string();
  // A document that has not said where it is gets no grant.
  CallContext ctx{w.label, w.address.value_or("")};
  std::shared_ptr<PendingReply> pending(new PendingReply(reply, jsc_value_get_context(value)), MainThreadDeleter{});
  // The answer goes to the document that called, and only while the window
  // still shows it.
  auto deliver = [this, pending, label = w.label, secret = w.committed_secret, key](const Answer& a) {
    Window* now = find(label);
    const bool live = now && now->committed_secret == secret;
#if NUVRA_TEST_BUILD
    // Every answer as it reaches its window: a window that the call itself
    // closes (forget_tenant from a display window) is gone before its page
    // could report it.
    if (std::getenv("NUVRA_TEST_REPORT_ANSWERS")) {
      std::printf("[%s] answer %s %s %s%s\n", label.c_str(), key.c_str(), a.ok ? "ok" : "err", a.json.c_str(),
                  live ? "" : " (page gone)");
      std::fflush(stdout);
    }
#endif
    if (live)
      pending->answer(a, now->view, pending);
    else
      reject_reply(pending->reply, "the page has navigated away");
  };
  Resolver resolver([this, deliver](Answer a) {
    if (on_main_thread())
      deliver(a);
    else
      GtkShell::post([deliver, a = std::move(a)] { deliver(a); });
  });
  if (!call) {
    resolver(Answer::reject(call.error()));
    return;
  }
  if (!handler_) {
    resolver(Answer::reject("the page-command handler is not installed"));
    return;
  }
#if NUVRA_TEST_BUILD
  // Stands in for a slow synchronous command (a print job): blocks the
  // main thread before the call is handled.
  if (const char* slow = std::getenv("NUVRA_TEST_SLOW_KEY"); slow && key == slow)
    g_usleep(static_cast<gulong>(std::atoi(std::getenv("NUVRA_TEST_SLOW_MS") ?: "500")) * 1000);
  // Holds every answer back, so that a page can navigate away meanwhile.
  if (const char* delay = std::getenv("NUVRA_TEST_ANSWER_DELAY_MS")) {
    Resolver inner = std::move(resolver);
    const guint ms = static_cast<guint>(std::atoi(delay));
    resolver = Resolver([inner, ms](Answer a) mutable {
      auto* job = new std::pair<Resolver, Answer>(inner, std::move(a));
      g_timeout_add_full(G_PRIORITY_DEFAULT, ms,
                         [](gpointer p) -> gboolean {
                           auto* j = static_cast<std::pair<Resolver, Answer>*>(p);
                           j->first(std::move(j->second));
                           return G_SOURCE_REMOVE;
                         },
                         job, [](gpointer p) { delete static_cast<std::pair<Resolver, Answer>*>(p); });
    });
  }
#endif
  handler_(key, ctx, std::move(call->payload), std::move(resolver));
}

// ---------------------------------------------------------------- local origin

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<LocalResponse> r;
  if (self->config_.serve_local) r = self->config_.serve_local(uri ? uri : "");
  if (!r) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const gint64 size = static_cast<gint64>(r->body.size());
  auto* body = new std::string(std::move(r->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(resp, r->content_type.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (r->csp) soup_message_headers_append(headers, "Content-Security-Policy", r->csp->c_str());
  soup_message_headers_append(headers, "Content-Type", r->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// ---------------------------------------------------------------- monitors

MonitorInfo GtkShell::monitor_info(GdkMonitor* monitor) {
  MonitorInfo m;
  const char* model = gdk_monitor_get_model(monitor);
  const char* maker = gdk_monitor_get_manufacturer(monitor);
  if (model && *model)
    m.name = model;
  else if (maker && *maker)
    m.name = maker;
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  m.scale_factor = scale;
  // GDK gives logical geometry; physical pixels are that times the scale.
  m.width = static_cast<uint32_t>(std::max(0, g.width) * scale);
  m.height = static_cast<uint32_t>(std::max(0, g.height) * scale);
  m.x = g.x * scale;
  m.y = g.y * scale;
  return m;
}

Result<std::vector<MonitorInfo>> GtkShell::available_monitors(const std::string& label) {
  return on_main([&]() -> Result<std::vector<MonitorInfo>> {
    Window* w = find(label);
    if (!w) return err("window not found: " + label);
    GdkDisplay* display = gtk_widget_get_display(w->window);
    if (!display) return err("no display");
    std::vector<MonitorInfo> out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
      out.push_back(monitor_info(gdk_display_get_monitor(display, i)));
    return out;
  });
}

std::optional<MonitorInfo> GtkShell::current_monitor(const std::string& label) {
  return on_main([&]() -> std::optional<MonitorInfo> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!display || !gw) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gw);
    if (!m) return std::nullopt;
    return monitor_info(m);
  });
}

std::optional<MonitorInfo> GtkShell::primary_monitor(const std::string& label) {
  return on_main([&]() -> std::optional<MonitorInfo> {
    Window* w = find(label);
    if (!w) return std::nullopt;
    GdkDisplay* display = gtk_widget_get_display(w->window);
    GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
    if (!m) return std::nullopt;
    return monitor_info(m);
  });
}

// ---------------------------------------------------------------- events

void GtkShell::add_listener(const std::string& label, const std::string& event, int64_t id) {
  if (Window* w = find(label)) w->listeners[event].insert(id);
}

void GtkShell::remove_listener(const std::string& label, const std::string& event, int64_t id) {
  if (Window* w = find(label)) {
    auto it = w->listeners.find(event);
    if (it != w->listeners.end()) it->second.erase(id);
  }
}

void GtkShell::emit_filtered(const std::string& event, const std::string& payload_json,
                             const std::function<bool(const std::string&)>& accept) {
  for (auto& [label, w] : windows_) {
    if (!accept(label)) continue;
    auto it = w->listeners.find(event);
    if (it == w->listeners.end() || it->second.empty()) continue;
    Json ids = Json::array();
    for (int64_t id : it->second) ids.push_back(id);
    // Evaluated in the page's main world; the frames have no interface.
    const std::string script = "window.__NUVRA_DESKTOP_IPC__&&window.__NUVRA_DESKTOP_IPC__.__deliver(" +
                               Answer::dump(Json(event)) + "," + payload_json + "," + ids.dump() + ")";
    ++events_in_flight;
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, on_event_run, nullptr);
  }
}

void GtkShell::emit_all(const std::string& event, const std::string& payload_json) {
  // Only JSON text goes into the script.
  if (!Json::accept(payload_json)) return;
  auto all = [](const std::string&) { return true; };
  if (on_main_thread()) {
    emit_filtered(event, payload_json, all);
    return;
  }
  post([this, event, payload_json, all] { emit_filtered(event, payload_json, all); });
}

Status GtkShell::evaluate_script(const std::string& label, const std::string& script) {
  return on_main([&]() -> Status {
    Window* w = find(label);
    if (!w) return err("window not found: " + label);
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    return ok_status();
  });
}

// ---------------------------------------------------------------- process

void GtkShell::restart() {
  // The installed program starts afresh in this process: exec of the path
  // the program was started from (where an update has put the new one),
  // with the original arguments. Web processes are children of this one and
  // end when their connection closes; the new image reaps them at start-up.
  // A worker thread asking for it stays parked until then.
  auto do_exec = [this] {
    std::fflush(nullptr);
    static char fallback_name[] = "nuvra-pos-terminal";
    char* fallback[] = {fallback_name, nullptr};
    const char* path = exe_path_.empty() ? "/proc/self/exe" : exe_path_.c_str();
    execv(path, argv_ ? argv_ : fallback);
    std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
    std::_Exit(1);
  };
  if (on_main_thread()) do_exec();
  // Events sent before (the last status says "installing") first reach the
  // pages; a page that does not take them holds the restart 2 s at most.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (on_main([] { return events_in_flight; }) > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  post(do_exec);
  for (;;) pause();
}

Status GtkShell::open_with_system(const std::string& uri) {
  return on_main([&]() -> Status {
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
      std::string text = e ? e->message : "unknown error";
      if (e) g_error_free(e);
      return err(text);
    }
    return ok_status();
  });
}

#if NUVRA_TEST_BUILD
// Test-build hooks: the tests drive the real program through its pages.
// A page may post to `nuvraTest` (any frame): "exit", "resize W H",
// "open LABEL URL", "close LABEL" or any other line, printed to stdout with
// the window's label. A loopback proxy and a test certificate may be set.
void GtkShell::setup_test_hooks() {
  if (const char* proxy = std::getenv("NUVRA_TEST_PROXY")) {
    WebKitNetworkProxySettings* ps = webkit_network_proxy_settings_new(proxy, nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data_manager_, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, ps);
    webkit_network_proxy_settings_free(ps);
  }
  const char* cert = std::getenv("NUVRA_TEST_CERT");
  const char* host = std::getenv("NUVRA_TEST_CERT_HOST");
  if (cert && host) {
    GError* e = nullptr;
    GTlsCertificate* c = g_tls_certificate_new_from_file(cert, &e);
    if (c) {
      webkit_web_context_allow_tls_certificate_for_host(context_, c, host);
      g_object_unref(c);
    } else {
      std::fprintf(stderr, "test certificate: %s\n", e->message);
      g_error_free(e);
    }
  }
}

void GtkShell::on_test_message(WebKitUserContentManager* ucm, WebKitJavascriptResult* result, gpointer self_ptr) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  auto* self = static_cast<GtkShell*>(self_ptr);
  std::string label = "?";
  for (auto& [l, w] : self->windows_)
    if (w->ucm == ucm) label = l;
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto word = [&](size_t i) {
    std::vector<std::string> parts;
    size_t p = 0;
    while (parts.size() <= i) {
      size_t q = text.find(' ', p);
      parts.push_back(text.substr(p, q == std::string::npos ? std::string::npos : q - p));
      if (q == std::string::npos) break;
      p = q + 1;
    }
    return parts.size() > i ? parts[i] : std::string();
  };
  const std::string verb = word(0);
  if (verb == "exit") {
    for (auto& l : self->labels()) self->request_close(l);
  } else if (verb == "resize") {
    if (GtkWindow* gw = self->gtk_window(label)) gtk_window_resize(gw, std::atoi(word(1).c_str()), std::atoi(word(2).c_str()));
  } else if (verb == "open") {
    WindowSettings s;
    s.label = word(1);
    s.url = word(2);
    s.external = s.url.find("://") != std::string::npos;
    s.title = s.label;
    auto st = self->build_on_main(s);
    if (!st) std::printf("[%s] open failed: %s\n", label.c_str(), st.error().c_str());
  } else if (verb == "close") {
    self->request_close(word(1));
  } else if (verb == "navigate") {
    if (Window* w = self->find(label)) webkit_web_view_load_uri(w->view, word(1).c_str());
  } else if (verb == "info") {
    if (GtkWindow* gw = self->gtk_window(label)) {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(gw), &a);
      std::printf("[%s] window title=%s size=%dx%d\n", label.c_str(), gtk_window_get_title(gw), a.width, a.height);
    }
  } else if (verb == "probe-shell") {
    // The window shell as a worker thread sees it: every call goes through
    // the main loop while the worker waits.
    std::thread([self] {
      auto line = [](const std::string& t) {
        std::printf("[worker] %s\n", t.c_str());
        std::fflush(stdout);
      };
      line(std::string("has main ") + (self->has_window("main") ? "yes" : "no") + ", has nope " +
           (self->has_window("nope") ? "yes" : "no"));
      line("url " + self->window_url("main").value_or("-"));
      auto all = self->available_monitors("main");
      line("monitors " + (all ? std::to_string(all->size()) : all.error()));
      auto cur = self->current_monitor("main");
      line("current " + (cur ? std::to_string(cur->width) + "x" + std::to_string(cur->height) : std::string("-")));
      WindowSettings dup;
      dup.label = "main";
      auto st = self->build_window(dup);
      line("duplicate " + (st ? std::string("built") : st.error()));
      auto nav = self->navigate("nope", "nuvra://localhost/");
      line("navigate nope " + (nav ? std::string("ok") : nav.error()));
      self->emit_all("probe", R"({"from":"worker"})");
    }).detach();
  } else if (verb == "restart") {
    // As the updater does it: from a worker thread, which never returns.
    std::thread([self] { self->restart(); }).detach();
  } else {
    std::printf("[%s] %s\n", label.c_str(), text.c_str());
  }
  std::fflush(stdout);
}
#endif

}  // namespace nuvra::platform::gtk
