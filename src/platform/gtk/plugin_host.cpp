/*
 * Routes page function calls by plugin name to the GTK window shell, answering each through the
 * resolver and returning false, with the resolver untouched, when no branch serves the function.
 * call converts the payload once into a generic Json value (an empty object for byte payloads) and
 * hands it to event, window or webview, which read their arguments through member and text_member.
 * app and path go to the display-free host, and shell goes there only when its registered settings
 * turn open on. Window and webview queries call GTK directly, so they depend on running on the
 * main thread, and they multiply GTK's logical coordinates by the widget's scale factor before
 * answering.
 */
#include "platform/gtk/plugin_host.h"

namespace nuvra::platform::gtk {

namespace {

// The pointer aims into args and is valid only while args lives; a non-object args is treated like
// one with no members.
const Json* member(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A member of any other type, such as a number or null, gives nullopt just like a missing one.
std::optional<std::string> text_member(const Json& args, const char* key) {
  const Json* m = member(args, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

// Records keep their member order: size (width, height), position (x, y),
// monitor (name, size, position, scaleFactor).
OrderedJson size_json(int width, int height) { return OrderedJson{{"width", width}, {"height", height}}; }
OrderedJson position_json(int x, int y) { return OrderedJson{{"x", x}, {"y", y}}; }

// A monitor without a name gets a JSON null name; OrderedJson keeps the insertion order, so the
// record always reads name, size, position, scaleFactor.
OrderedJson monitor_json(const MonitorInfo& m) {
  OrderedJson o = OrderedJson::object();
  o["name"] = m.name ? OrderedJson(*m.name) : OrderedJson();
  o["size"] = OrderedJson{{"width", m.width}, {"height", m.height}};
  o["position"] = OrderedJson{{"x", m.x}, {"y", m.y}};
  o["scaleFactor"] = m.scale_factor;
  return o;
}

// Names an event target: a label, or {kind, label}; "Any" reaches all.
std::function<bool(const std::string&)> target_filter(const Json* target) {
  // An object with no string kind counts as "Any"; any other kind matches by label, and a missing
  // label becomes "", which admits no window labelled otherwise. A target of another type, such as
  // a number or array, admits no window, so emit_to still answers null but delivers nowhere.
  if (!target || target->is_null()) return [](const std::string&) { return true; };
  if (target->is_string()) {
    std::string l = target->get<std::string>();
    return [l](const std::string& label) { return label == l; };
  }
  if (target->is_object()) {
    auto kind = text_member(*target, "kind").value_or("Any");
    if (kind == "Any") return [](const std::string&) { return true; };
    std::string l = text_member(*target, "label").value_or("");
    return [l](const std::string& label) { return label == l; };
  }
  return [](const std::string&) { return false; };
}

}  // namespace

// Linear scan in registration order; when a name was added twice, has and settings both stop at
// the first entry.
bool PluginRegistry::has(std::string_view name) const {
  for (const auto& [n, s] : plugins_)
    if (n == name) return true;
  return false;
}

const Json* PluginRegistry::settings(std::string_view name) const {
  for (const auto& [n, s] : plugins_)
    if (n == name) return &s;
  return nullptr;
}

bool GtkPluginHost::has_plugin(std::string_view plugin) const {
  return display_free_.has_plugin(plugin) || registry_.has(plugin);
}

bool GtkPluginHost::call(std::string_view plugin, std::string_view function, const CallContext& ctx,
                         const Payload& payload, Resolver& resolver) {
  // A generic copy of the arguments, as deep as a message may be.
  const Json args = payload.is_bytes ? Json::object() : json::to_json(payload.args);
  // These three are served here before any other host, so the display-free host never sees event,
  // window or webview calls.
  if (plugin == "event") return event(function, ctx, args, resolver);
  if (plugin == "window") return window(function, ctx, args, resolver);
  if (plugin == "webview") return webview(function, ctx, args, resolver);
  // When the display-free host declines an app or path function, the call falls through to the
  // final false.
  if ((plugin == "app" || plugin == "path") && display_free_.call(plugin, function, ctx, payload, resolver))
    return true;
  if (plugin == "shell") {
    // The opener serves pages only with its `open` setting on.
    const Json* settings = registry_.settings("shell");
    // Missing settings, non-object settings or an absent open key all leave the opener unserved,
    // and the call ends in the final false.
    if (settings && settings->is_object() && settings->value("open", false) &&
        display_free_.call(plugin, function, ctx, payload, resolver))
      return true;
  }
  if (plugin == "image" || plugin == "menu") {
    // GTK windows here carry no page-created images or menus.
    resolver(Answer::reject(std::string(plugin) + " functions are not available in this shell"));
    return true;
  }
  // Only close is answered; other resources functions return false. A rid of 7 answers "resource
  // id 7 is invalid", a missing one "resource id null is invalid".
  if (plugin == "resources" && function == "close") {
    // No page function here hands out resources, so no id is valid.
    const Json* rid = member(args, "rid");
    resolver(Answer::reject("resource id " + (rid ? rid->dump() : std::string("null")) + " is invalid"));
    return true;
  }
  // The updater's page functions are granted to nobody.
  return false;
}

bool GtkPluginHost::event(std::string_view f, const CallContext& ctx, const Json& args, Resolver& r) {
  auto name = text_member(args, "event");
  if (f == "listen" || f == "unlisten") {
    // listen takes its id from handler and unlisten from eventId; an id of 1.5 or "3" is not an
    // integer and is rejected.
    const Json* id = member(args, f == "listen" ? "handler" : "eventId");
    if (!name || !id || !id->is_number_integer()) {
      r(Answer::reject("invalid args for command `" + std::string(f) + "`: expected `event` and an integer id"));
      return true;
    }
    // Listeners are kept per calling window, taken from ctx, not from any label argument.
    if (f == "listen")
      shell_.add_listener(ctx.window_label, *name, id->get<int64_t>());
    else
      shell_.remove_listener(ctx.window_label, *name, id->get<int64_t>());
    // listen echoes the id back to the page; unlisten answers null.
    r(f == "listen" ? Answer::success(Json(id->get<int64_t>())) : Answer::null());
    return true;
  }
  if (f == "emit" || f == "emit_to") {
    if (!name) {
      r(Answer::reject("invalid args `event` for command `" + std::string(f) + "`: missing required key event"));
      return true;
    }
    const Json* payload = member(args, "payload");
    // A missing payload is delivered as JSON null; the shell receives it already serialized.
    const Json value = payload ? *payload : Json();
    // Plain emit ignores any target and reaches every window.
    auto accept = f == "emit" ? target_filter(nullptr) : target_filter(member(args, "target"));
    shell_.emit_filtered(*name, Answer::dump(value), accept);
    r(Answer::null());
    return true;
  }
  return false;
}

bool GtkPluginHost::window(std::string_view f, const CallContext& ctx, const Json& args, Resolver& r) {
  // Answered before the label lookup because it needs no window.
  if (f == "get_all_windows") {
    Json out = Json::array();
    for (const auto& l : shell_.labels()) out.push_back(l);
    r(Answer::success(out));
    return true;
  }
  // A missing or non-string label falls back to the calling window.
  const std::string label = text_member(args, "label").value_or(ctx.window_label);
  GtkWindow* w = shell_.gtk_window(label);
  if (!w) {
    r(Answer::reject("window not found"));
    return true;
  }
  // gw is null for a window not yet realized; the state then reads as zero, so every state flag
  // answers false and positions answer 0,0.
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  const GdkWindowState state = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  auto flag = [&](bool v) {
    r(Answer::success(Json(v)));
    return true;
  };
  // Answers are in physical pixels: an 800x600 allocation at scale 2 answers 1600x1200.
  auto size = [&](int width, int height) {
    r(Answer::success(size_json(width * scale, height * scale)));
    return true;
  };
  auto pos = [&](int x, int y) {
    r(Answer::success(position_json(x * scale, y * scale)));
    return true;
  };
  if (f == "title") {
    const char* t = gtk_window_get_title(w);
    r(Answer::success(Json(t ? t : "")));
    return true;
  }
  if (f == "scale_factor") {
    r(Answer::success(Json(static_cast<double>(scale))));
    return true;
  }
  if (f == "inner_size") {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w), &a);
    return size(a.width, a.height);
  }
  if (f == "outer_size") {
    // Frame extents include the decorations; without a GdkWindow the size GTK reports for the
    // window is used instead.
    if (gw) {
      GdkRectangle rect;
      gdk_window_get_frame_extents(gw, &rect);
      return size(rect.width, rect.height);
    }
    int width, height;
    gtk_window_get_size(w, &width, &height);
    return size(width, height);
  }
  if (f == "inner_position") {
    int x = 0, y = 0;
    if (gw) gdk_window_get_origin(gw, &x, &y);
    return pos(x, y);
  }
  if (f == "outer_position") {
    int x = 0, y = 0;
    if (gw) {
      GdkRectangle rect;
      gdk_window_get_frame_extents(gw, &rect);
      x = rect.x;
      y = rect.y;
    }
    return pos(x, y);
  }
  if (f == "is_fullscreen") return flag(state & GDK_WINDOW_STATE_FULLSCREEN);
  if (f == "is_maximized") return flag(state & GDK_WINDOW_STATE_MAXIMIZED);
  if (f == "is_minimized") return flag(state & GDK_WINDOW_STATE_ICONIFIED);
  if (f == "is_focused") return flag(gtk_window_is_active(w));
  if (f == "is_decorated") return flag(gtk_window_get_decorated(w));
  // Maximizable is reported as the resizable flag, matching internal_toggle_maximize, which leaves
  // non-resizable windows alone but still answers null.
  if (f == "is_resizable" || f == "is_maximizable") return flag(gtk_window_get_resizable(w));
  if (f == "is_visible") return flag(gtk_widget_get_visible(GTK_WIDGET(w)));
  if (f == "is_enabled") return flag(gtk_widget_get_sensitive(GTK_WIDGET(w)));
  if (f == "is_closable") return flag(gtk_window_get_deletable(w));
  if (f == "is_minimizable") return flag(true);
  if (f == "is_always_on_top") return flag(state & GDK_WINDOW_STATE_ABOVE);
  if (f == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(w)) {
      if (state & GDK_WINDOW_STATE_MAXIMIZED)
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
    }
    r(Answer::null());
    return true;
  }
  // Reports only GTK's prefer-dark setting for this application, so "light" also covers an unset
  // setting.
  if (f == "theme") {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    r(Answer::success(Json(dark ? "dark" : "light")));
    return true;
  }
  if (f == "available_monitors") {
    auto all = shell_.available_monitors(label);
    // A failed monitor query reaches the page as a rejection carrying the shell's error text.
    if (!all) {
      r(Answer::reject(all.error()));
      return true;
    }
    OrderedJson out = OrderedJson::array();
    for (const auto& m : *all) out.push_back(monitor_json(m));
    r(Answer::success(out));
    return true;
  }
  if (f == "current_monitor" || f == "primary_monitor") {
    auto m = f == "current_monitor" ? shell_.current_monitor(label) : shell_.primary_monitor(label);
    // No monitor is a success with JSON null, not a rejection.
    r(Answer::success(m ? monitor_json(*m) : OrderedJson()));
    return true;
  }
  if (f == "monitor_from_point") {
    const Json* x = member(args, "x");
    const Json* y = member(args, "y");
    // The point arrives in physical pixels and is divided by the scale, then truncated toward
    // zero: x 1921 at scale 2 becomes 960.
    if (!x || !y || !x->is_number() || !y->is_number()) {
      r(Answer::reject("invalid args for command `monitor_from_point`: expected numbers `x` and `y`"));
      return true;
    }
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkMonitor* m = display ? gdk_display_get_monitor_at_point(display, static_cast<int>(x->get<double>() / scale),
                                                                static_cast<int>(y->get<double>() / scale))
                            : nullptr;
    r(Answer::success(m ? monitor_json(shell_.monitor_info(m)) : OrderedJson()));
    return true;
  }
  if (f == "cursor_position") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) {
      r(Answer::reject("no pointer device"));
      return true;
    }
    int x = 0, y = 0;
    // The pointer position is scaled like the other positions before answering.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return pos(x, y);
  }
  // These are rejected explicitly rather than returning false, so the page gets a message.
  if (f == "activity_name" || f == "scene_identifier") {
    r(Answer::reject(std::string(f) + " is not available on this platform"));
    return true;
  }
  return false;
}

bool GtkPluginHost::webview(std::string_view f, const CallContext& ctx, const Json& args, Resolver& r) {
  // Every window label is listed as a webview whose window carries the same label.
  if (f == "get_all_webviews") {
    OrderedJson out = OrderedJson::array();
    for (const auto& l : shell_.labels()) out.push_back(OrderedJson{{"label", l}, {"windowLabel", l}});
    r(Answer::success(out));
    return true;
  }
  const std::string label = text_member(args, "label").value_or(ctx.window_label);
  WebKitWebView* v = shell_.webview(label);
  if (!v) {
    r(Answer::reject("webview not found"));
    return true;
  }
  // Both answers come from the webview's allocation inside its window, scaled to physical pixels.
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v));
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(v), &a);
  if (f == "webview_size") {
    r(Answer::success(size_json(a.width * scale, a.height * scale)));
    return true;
  }
  if (f == "webview_position") {
    r(Answer::success(position_json(a.x * scale, a.y * scale)));
    return true;
  }
  if (f == "internal_toggle_devtools") {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(v);
    // Developer extras off means a rejection, whatever the inspector's state.
    if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(v))) {
      r(Answer::reject("developer tools are not enabled in this build"));
      return true;
    }
    // An attached inspector, or one with a positive attached height, is closed; otherwise it is
    // shown.
    if (webkit_web_inspector_get_attached_height(inspector) > 0 || webkit_web_inspector_is_attached(inspector))
      webkit_web_inspector_close(inspector);
    else
      webkit_web_inspector_show(inspector);
    r(Answer::null());
    return true;
  }
  return false;
}

}  // namespace nuvra::platform::gtk
