// The window and the notification-area icon on Linux: GTK 3, WebKitGTK 4.1
// and AppIndicator (StatusNotifierItem). Everything GTK runs on the thread
// that called open(); calls from other threads are handed to its loop.

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "desktop/window_module.hpp"

namespace zelvo::desktop {
namespace {

constexpr const char* kTitle = "Brenlow智能办公助手";
// How long a closed window keeps its page: a quick close and reopen stays
// instant, and after it WebKit's processes end.
constexpr guint kDefaultGraceMs = 30000;
// Past this the web process drops its caches (MB).
constexpr guint kWebMemoryLimitMb = 128;

guint graceMs() {
  const char* v = std::getenv("ZELVO_WINDOW_GRACE_MS");
  if (!v || !*v) return kDefaultGraceMs;
  char* end = nullptr;
  const unsigned long n = std::strtoul(v, &end, 10);
  return end && *end == '\0' && n <= 3600000 ? static_cast<guint>(n) : kDefaultGraceMs;
}

// Runs fn on the GTK thread, soon.
void onGtkThread(std::function<void()> fn) {
  auto* f = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool sameOrigin(const std::string& uri, const std::string& origin) {
  return uri == origin || uri.starts_with(origin + "/") || uri.starts_with(origin + "?") || uri.starts_with(origin + "#");
}

bool isWebAddress(const std::string& uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// A content blocker's pattern for text taken literally.
std::string literalPattern(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".*+?^$()[]{}|\\/").find(c) != std::string_view::npos) out += "\\\\";
    out += c;
  }
  return out;
}

// The view loads nothing but the page's own origin, data and blobs, and
// WebSockets on this machine (the bridge's and the gateway's): a reply
// cannot make it fetch an address elsewhere, whatever slips past the page's
// sanitising and its Content-Security-Policy. Content blockers have no "or",
// hence a rule per host.
std::string contentRules(const std::string& origin) {
  std::string rules = R"([{"trigger":{"url-filter":".*"},"action":{"type":"block"}})";
  auto allow = [&](const std::string& pattern) {
    rules += R"(,{"trigger":{"url-filter":")" + pattern + R"("},"action":{"type":"ignore-previous-rules"}})";
  };
  allow("^" + literalPattern(origin) + "[/?#]");
  for (const char* host : {"127\\\\.0\\\\.0\\\\.1", "localhost", "\\\\[::1\\\\]"}) allow(std::string("^wss?://") + host + ":[0-9]+/");
  for (const char* scheme : {"data", "blob", "about"}) allow(std::string("^") + scheme + ":");
  return rules + "]";
}

class IndicatorTray : public Tray {
 public:
  explicit IndicatorTray(std::span<const unsigned char> png) : png_(png.begin(), png.end()) {}
  ~IndicatorTray() override {
    stop();
    if (bus_ && actionSignal_) g_dbus_connection_signal_unsubscribe(bus_, actionSignal_);
    if (bus_) g_object_set_data(G_OBJECT(bus_), "zelvo-tray", nullptr);
    if (bus_) g_object_unref(bus_);
  }

  // The desktop's notification service (org.freedesktop.Notifications),
  // with or without an icon in the panel. Its "default" action is a click.
  void notify(const std::string& title, const std::string& body, std::function<void()> onClick) override {
    onGtkThread([this, title, body, onClick = std::move(onClick)]() mutable {
      if (!bus_) {
        GError* err = nullptr;
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
        if (!bus_) {
          g_clear_error(&err);
          return;
        }
        actionSignal_ = g_dbus_connection_signal_subscribe(
            bus_, "org.freedesktop.Notifications", "org.freedesktop.Notifications", "ActionInvoked",
            "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer self) {
              guint32 id = 0;
              const gchar* action = nullptr;
              g_variant_get(params, "(u&s)", &id, &action);
              auto* t = static_cast<IndicatorTray*>(self);
              auto it = t->clicks_.find(id);
              if (it == t->clicks_.end() || g_strcmp0(action, "default") != 0) return;
              auto click = it->second;
              if (click) click();
            },
            this, nullptr);
      }
      GVariantBuilder actions, hints;
      g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&actions, "s", "default");
      g_variant_builder_add(&actions, "s", "打开");
      g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("zelvo"));
      auto* pending = new std::function<void()>(std::move(onClick));
      g_object_set_data(G_OBJECT(bus_), "zelvo-tray", this);
      g_dbus_connection_call(
          bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
          "Notify",
          g_variant_new("(susssasa{sv}i)", "Brenlow智能办公助手", guint32(0), "", title.c_str(), body.c_str(), &actions,
                        &hints, gint32(-1)),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
          +[](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::function<void()>> click(static_cast<std::function<void()>*>(data));
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
            if (!reply) return;  // no notification service: the page still shows it
            guint32 id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            // The newest notifications keep their clicks; a few dozen at most.
            auto* t = static_cast<IndicatorTray*>(g_object_get_data(source, "zelvo-tray"));
            if (!t) return;
            t->clicks_[id] = std::move(*click);
            while (t->clicks_.size() > 32) t->clicks_.erase(t->clicks_.begin());
          },
          pending);
    });
  }

  Status start(std::function<void()> showMainWindow, std::function<void()> exitFromTray) override {
    if (indicator_) return {};
    if (png_.empty()) return Error("no tray icon in this build");
    if (auto st = hostPresent(); !st) return st;
    // The picture goes into a private folder of this run: the indicator
    // hands the host a file name, not the bytes.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base = runtime && *runtime ? runtime : g_get_tmp_dir();
    std::string tmpl = base + "/zelvo-tray-XXXXXX";
    if (!mkdtemp(tmpl.data())) return Error("create tray icon folder: " + std::string(g_strerror(errno)));
    dir_ = tmpl;
    const std::string file = dir_ + "/zelvo-tray.png";
    GError* err = nullptr;
    if (!g_file_set_contents_full(file.c_str(), reinterpret_cast<const char*>(png_.data()), gssize(png_.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &err)) {
      std::string m = err ? err->message : "unknown error";
      g_clear_error(&err);
      cleanFiles();
      return Error("write tray icon: " + m);
    }
    show_ = std::move(showMainWindow);
    exit_ = std::move(exitFromTray);
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    GtkWidget* showItem = gtk_menu_item_new_with_label("显示主窗口");
    GtkWidget* exitItem = gtk_menu_item_new_with_label("退出");
    g_signal_connect(showItem, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       auto* t = static_cast<IndicatorTray*>(self);
                       if (t->show_) t->show_();
                     }),
                     this);
    g_signal_connect(exitItem, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                       auto* t = static_cast<IndicatorTray*>(self);
                       if (t->exit_) t->exit_();
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), showItem);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), gtk_separator_menu_item_new());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), exitItem);
    gtk_widget_show_all(menu_);
    indicator_ = app_indicator_new_with_path("zelvo", "zelvo-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             dir_.c_str());
    app_indicator_set_title(indicator_, "zelvo");
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // A click on the icon itself (where the host supports it) shows the window.
    app_indicator_set_secondary_activate_target(indicator_, showItem);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  void stop() override {
    if (!indicator_) return;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_clear_object(&indicator_);
    if (menu_) {
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
      menu_ = nullptr;
    }
    cleanFiles();
  }

 private:
  // Without a StatusNotifier host the icon would go nowhere.
  static Status hostPresent() {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      std::string m = err ? err->message : "no session bus";
      g_clear_error(&err);
      return Error("no notification-area host: " + m);
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
      std::string m = err ? err->message : "no answer";
      g_clear_error(&err);
      return Error("no notification-area host: " + m);
    }
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    if (!has) return Error("no notification-area host (StatusNotifierWatcher) on this desktop");
    return {};
  }

  void cleanFiles() {
    if (dir_.empty()) return;
    ::unlink((dir_ + "/zelvo-tray.png").c_str());
    ::rmdir(dir_.c_str());
    dir_.clear();
  }

  std::vector<unsigned char> png_;
  std::string dir_;
  std::function<void()> show_, exit_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  guint actionSignal_ = 0;
  std::map<guint32, std::function<void()>> clicks_;  // notification id → its click
};

class GtkWindowModule : public WindowModule, public DesktopShell {
 public:
  ~GtkWindowModule() override {
    if (filter_) webkit_user_content_filter_unref(filter_);
    if (!filterDir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(filterDir_, ignored);
    }
  }
  Status open() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return Error("no DISPLAY or WAYLAND_DISPLAY");
    if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
    // The page is a small interface: JavaScript's optimising compilers cost
    // the web process memory (measured: 4 MB of 221) and buy nothing there.
    // Set before any web process starts, which inherits them; a user's own
    // setting stays.
    g_setenv("JSC_useDFGJIT", "false", FALSE);
    g_setenv("JSC_useFTLJIT", "false", FALSE);
    opened_ = true;
    return {};
  }

  std::unique_ptr<Tray> makeTray(std::span<const unsigned char> png) override {
    return std::make_unique<IndicatorTray>(png);
  }

  DesktopShell& shell() override { return *this; }

  void configure(WindowRun run) override { run_ = std::move(run); }

  void run() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kTitle);
    gtk_window_set_default_size(GTK_WINDOW(window_), 1280, 800);
    GdkGeometry minimum{};
    minimum.min_width = 1024;
    minimum.min_height = 768;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // Closing hides: the icon (or a second start) brings the window back.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer self) -> gboolean {
                       gtk_widget_hide(w);
                       static_cast<GtkWindowModule*>(self)->startGrace();
                       return TRUE;
                     }),
                     this);
    grace_ = graceMs();
    createView(run_.loginUrl);
    if (!run_.hidden) gtk_widget_show(window_);
    else startGrace();
    running_ = true;
    if (!endRequested_) gtk_main();
    running_ = false;
    stopGrace();
    stopTrim();
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    // Dialogs still open go with the loop.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

  // The content rules compiled once per run, in a private folder that goes
  // with the run; nullptr when WebKit could not compile them (the page's
  // Content-Security-Policy still holds).
  WebKitUserContentFilter* contentFilter() {
    if (filterTried_) return filter_;
    filterTried_ = true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string tmpl = std::string(runtime && *runtime ? runtime : g_get_tmp_dir()) + "/zelvo-filter-XXXXXX";
    if (!mkdtemp(tmpl.data())) return nullptr;
    filterDir_ = tmpl;
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(filterDir_.c_str());
    const std::string rules = contentRules(run_.origin);
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    struct Wait {
      WebKitUserContentFilter* filter = nullptr;
      bool done = false;
      std::string error;
    } wait;
    webkit_user_content_filter_store_save(
        store, "zelvo-page", source, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          GError* err = nullptr;
          w->filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &err);
          if (err) w->error = err->message;
          g_clear_error(&err);
          w->done = true;
        },
        &wait);
    while (!wait.done) g_main_context_iteration(nullptr, TRUE);
    g_bytes_unref(source);
    g_object_unref(store);
    if (!wait.filter) std::fprintf(stderr, "window: the content rules were not compiled: %s\n", wait.error.c_str());
    filter_ = wait.filter;
    return filter_;
  }

  // The page's view, in a context of its own. savedState_ (the page's local
  // storage when the last view was let go) is put back before the page runs.
  void createView(const std::string& url) {
    // A private context: nothing of the session outlives the run.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(pressure, kWebMemoryLimitMb);
    WebKitWebContext* context = WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(data);
    // One page from loopback: no back-forward or resource caches to keep.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (WebKitUserContentFilter* filter = contentFilter()) webkit_user_content_manager_add_filter(content, filter);
    if (!savedState_.empty()) {
      const std::string source = "try{const s=" + savedState_ +
                                 ";for(const k of Object.keys(s))localStorage.setItem(k,s[k]);}catch(e){}";
      // The view never shows another origin (see decidePolicy).
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    g_object_unref(context);
    // The saved state is put back once; later loads keep what the page has.
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                       if (e == WEBKIT_LOAD_FINISHED) {
                         webkit_user_content_manager_remove_all_scripts(webkit_web_view_get_user_content_manager(v));
                       }
                     }),
                     nullptr);
    GdkRGBA background{27 / 255.0, 38 / 255.0, 54 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page draws text, a few borders and icons: software painting, and
    // none of the engines it never uses.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkWindowModule::decidePolicy), this);
    // What the page saves (an exported conversation, a file the agent made)
    // goes where the user says, through the system's save dialog.
    g_signal_connect(webkit_web_view_get_context(view_), "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                       g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkWindowModule::chooseDestination), self);
                     }),
                     this);
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                       return nullptr;  // no second window, ever
                     }),
                     nullptr);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show_all(GTK_WIDGET(view_));
  }

  void startGrace() {
    stopGrace();
    if (!view_) return;
    graceSource_ = g_timeout_add(grace_, +[](gpointer self) -> gboolean {
      auto* m = static_cast<GtkWindowModule*>(self);
      m->graceSource_ = 0;
      m->releaseView();
      return G_SOURCE_REMOVE;
    }, this);
  }

  void stopGrace() {
    if (graceSource_) g_source_remove(graceSource_);
    graceSource_ = 0;
  }

  // Lets the hidden page go: its local storage is kept (the chat it shows,
  // the page it is on, the theme), then the view and its context end, and
  // with them WebKit's web and network processes.
  void releaseView() {
    if (!view_ || (window_ && gtk_widget_get_visible(window_))) return;
    webkit_web_view_evaluate_javascript(
        view_, "JSON.stringify(Object.fromEntries(Object.keys(localStorage).map(k=>[k,localStorage.getItem(k)])))", -1,
        nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer self) {
          auto* m = static_cast<GtkWindowModule*>(self);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            if (jsc_value_is_string(value)) {
              gchar* text = jsc_value_to_string(value);
              m->savedState_ = text ? text : "";
              g_free(text);
            }
            g_object_unref(value);
          }
          // Shown again while we asked: the page stays.
          if (!m->view_ || WEBKIT_WEB_VIEW(source) != m->view_ || gtk_widget_get_visible(m->window_)) return;
          gtk_widget_destroy(GTK_WIDGET(m->view_));
          m->view_ = nullptr;
          // Once the view's teardown has settled, what it used goes back.
          m->stopTrim();
          m->trimSource_ = g_timeout_add(2000, +[](gpointer self) -> gboolean {
            auto* m = static_cast<GtkWindowModule*>(self);
            m->trimSource_ = 0;
            if (!m->view_ && m->run_.pageReleased) m->run_.pageReleased();
            return G_SOURCE_REMOVE;
          }, m);
        },
        this);
  }

  void stopTrim() {
    if (trimSource_) g_source_remove(trimSource_);
    trimSource_ = 0;
  }

  void end() override {
    endRequested_ = true;
    onGtkThread([this] {
      if (running_ && gtk_main_level() > 0) gtk_main_quit();
    });
  }

  // DesktopShell
  void emitEvent(std::string_view event, std::string data) override {
    if (run_.emitEvent) run_.emitEvent(event, std::move(data));
  }

  Status showMessageDialog(std::string_view kind, std::string_view title, std::string_view message) override {
    if (!opened_) return Error("no window");
    onGtkThread([this, kind = std::string(kind), title = std::string(title), message = std::string(message)] {
      GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
      GtkWindow* parent = window_ && gtk_widget_get_visible(window_) ? GTK_WINDOW(window_) : nullptr;
      GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_OK, "%s",
                                                 message.c_str());
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
      gtk_widget_show(dialog);
      gtk_window_present(GTK_WINDOW(dialog));
    });
    return {};
  }

  void showWindow() override {
    onGtkThread([this] {
      if (!window_) return;
      stopGrace();
      // Back on the same bridge: the login address leads to the page again.
      if (!view_) createView(run_.loginUrl);
      gtk_widget_show(window_);
      gtk_window_deiconify(GTK_WINDOW(window_));
      gtk_window_present(GTK_WINDOW(window_));
    });
  }

  void quit() override {
    if (run_.requestQuit) run_.requestQuit();
    else end();
  }

 private:
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer self) {
    auto* m = static_cast<GtkWindowModule*>(self);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: WebKit's own handling
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && sameOrigin(uri, m->run_.origin)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // A file the page made itself: saved, never shown.
    if (uri.starts_with("blob:") && sameOrigin(uri.substr(5), m->run_.origin)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    // The page never leaves the bridge: web links go to the user's browser.
    webkit_policy_decision_ignore(decision);
    if (isWebAddress(uri) && webkit_navigation_action_is_user_gesture(action)) {
      GError* err = nullptr;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) g_clear_error(&err);
    }
    return TRUE;
  }

  static gboolean chooseDestination(WebKitDownload* download, gchar* suggested, gpointer self) {
    auto* m = static_cast<GtkWindowModule*>(self);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        "保存", m->window_ ? GTK_WINDOW(m->window_) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (suggested && *suggested) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), suggested);
    if (const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), docs);
    }
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser));
      webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
      webkit_download_set_destination(download, uri);
      g_free(uri);
    } else {
      webkit_download_cancel(download);
    }
    g_object_unref(chooser);
    return TRUE;
  }

  WindowRun run_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  guint grace_ = kDefaultGraceMs;
  guint graceSource_ = 0;
  guint trimSource_ = 0;
  std::string savedState_;  // JSON object of the let-go page's local storage
  WebKitUserContentFilter* filter_ = nullptr;
  bool filterTried_ = false;
  std::string filterDir_;
  bool opened_ = false;
  std::atomic<bool> running_{false}, endRequested_{false};
};

}  // namespace
}  // namespace zelvo::desktop

extern "C" __attribute__((visibility("default"))) zelvo::desktop::WindowModule* zelvo_window_module() {
  static zelvo::desktop::GtkWindowModule module;
  return &module;
}
