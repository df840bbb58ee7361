#pragma once
// The GTK desktop: one object behind the Desktop seam, its parts defined by concern in the units
// named beside each group below. Everything here runs on the main thread, which start() makes
// the one that opened the display; other threads reach it through post().

#include "platform/desktop/core.hpp"
#include "platform/desktop/gtk/backend.hpp"
#include "platform/desktop/gtk/main_thread.hpp"
#include "platform/desktop/gtk/tray_image.hpp"
#include "platform/desktop/load_failure.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::desktop::gtk {

inline std::string text_or_empty(const char* text) {
    return text ? std::string(text) : std::string();
}

// One window and its web view; the view carries it as its data (record_of).
struct WindowRecord {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WindowSpec spec;
    AppHandle app;
    GtkBox* box = nullptr;           // holds a page menu bar above the view
    GtkWidget* bar = nullptr;        // while a page menu shows there
    GtkAccelGroup* accel = nullptr;  // the bar's accelerators
    // The agent's page of a failed load (spec.offline_page): what failed, whether the page has
    // been asked for and its load not started yet, whether the load in progress is the page's,
    // and whether the page is the document shown.
    struct Offline {
        std::string url;
        LoadFailureKind kind = LoadFailureKind::other;
        bool starting = false;
        bool loading = false;
        bool shown = false;
    } offline = {};
    // Loads again after the web process ended (web_processes.cpp): the address of the last
    // document (the engine forgets it with the process), when they were, and whether they ran
    // out, until a document other than the agent's page is shown.
    struct Revival {
        std::string url;
        std::vector<std::chrono::steady_clock::time_point> reloads;
        bool stopped = false;
    } revival = {};
};

class GtkDesktop final : public Desktop, public std::enable_shared_from_this<GtkDesktop> {
  public:
    explicit GtkDesktop(App::Core& core) : core_(core) {}
    ~GtkDesktop() override {
        if (watching_network_) {
            g_signal_handlers_disconnect_by_data(g_network_monitor_get_default(), this);
        }
        stop_watching_tray_hosts();
        if (revive_source_) g_source_remove(revive_source_);
    }
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    const std::string& identifier() const { return core_.context.configuration.identifier; }

    // windows.cpp: building windows and their web views, showing and closing them.
    bool has_window(std::string_view label) const override;
    Result<void> show_window(std::string_view label) override;
    Result<void> focus_window(std::string_view label) override;
    Result<void> hide_window(std::string_view label) override;
    Result<void> minimize_window(std::string_view label) override;
    Result<void> set_window_title(std::string_view label, std::string_view title) override;
    Result<void> build_window(const AppHandle& app, WindowSpec spec) override;
    Result<void> request_close(std::string_view label) override;
    // The window of that label when it is shown; none otherwise.
    GtkWindow* shown_window(std::string_view label) const;

    // window_state.cpp: what the window facility reads and tells a window to do.
    std::vector<std::string> window_labels() const override;
    Result<WindowState> window_state(std::string_view label, StateParts parts) const override;
    Result<void> window_action(std::string_view label, const WindowAction& action) override;
    std::vector<WebviewState> webviews() const override;

    // monitors.cpp: monitors and the pointer.
    std::vector<MonitorInfo> monitors() const override;
    std::optional<MonitorInfo> primary_monitor() const override;
    Result<std::optional<MonitorInfo>> window_monitor(std::string_view label) const override;
    Result<Point> cursor_position() const override;

    // inspector.cpp: the developer tools.
    Result<void> toggle_devtools(std::string_view webview_label) override;

    // images.cpp
    Result<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes) const override;

    // tray.cpp: the application's tray icon and its menu, and the pages' extra tray icons.
    Result<MenuItemRef> create_menu_item(std::string_view id, std::string_view text, bool enabled,
                                         std::optional<std::string> accelerator) override;
    Result<MenuRef> create_menu(const std::vector<MenuItemRef>& items) override;
    Result<void> build_tray(const AppHandle& app, TraySpec spec) override;
    bool tray_visible() const override;
    Result<void> apply_tray(std::string_view id, const TrayState& state) override;
    void remove_tray(std::string_view id) override;

    // page_menus.cpp: page menus in their places (popups, bars, tray icons).
    Result<void> show_menu(const MenuPlace& place, const MenuView& menu, MenuActivate on_activate,
                           std::optional<Point> at) override;
    void refresh_menu(const MenuPlace& place, const MenuView& menu) override;
    void clear_menu(const MenuPlace& place) override;

    // events.cpp: events into the pages.
    bool emit_all(std::string_view event, const Json& payload) override;
    bool emit_to(std::string_view window_label, std::string_view event,
                 const Json& payload) override;
    void deliver(std::vector<bridge::Delivery> deliveries);

    // backend.cpp
    [[noreturn]] void exit(int code) override;
    void run_on_main(std::function<void()> work) override { post(std::move(work)); }

    // scheme.cpp: a page bridge call from a web view.
    void on_scheme_request(WebKitURISchemeRequest* request);

    // web_context.cpp: the context of every web view of the application, made on first use
    // with its website data in the identifier's private folders (for this run only where
    // they cannot be made).
    WebKitWebContext* web_context();

  private:
    // The application's tray menu and its items (tray.cpp).
    struct Menu {
        GtkMenu* menu = nullptr;
        std::vector<std::string> ids;
    };
    struct MenuEntry {
        GtkDesktop* desktop;
        std::string id;
    };
    struct ExtraTray {
        AppIndicator* indicator = nullptr;
        GtkMenu* menu = nullptr;
        std::optional<TrayImage> image;
    };

    // One place's page menu: its tree, where activations go, and a popup's own menu widget.
    struct PageMenu {
        MenuPlace place;
        MenuView view;
        MenuActivate on_activate;
        GtkWidget* popup = nullptr;  // a reference of ours
    };
    // What one rendered item hands back when it is activated.
    struct ItemActivation {
        GtkDesktop* desktop;
        MenuPlace place;
        std::uint64_t key;
        MenuAction action;
        std::string window;
        std::optional<bool> checked = {};
    };

    // windows.cpp
    WindowRecord* find(std::string_view label) const;
    static WindowRecord* record_of(WebKitWebView* view);
    static std::string no_window(std::string_view label) { return no_window_text(label); }
    // Does act to the window labelled label, on the main thread; a missing window fails.
    template <class Act>
    Result<void> with_window(const char* operation, std::string_view label, Act&& act);
    static void show(WindowRecord* r);
    // Hands a window event to the application's handler; true when the close is prevented.
    bool window_event(WindowRecord* r, WindowEventKind kind);
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
    static void on_view_close(WebKitWebView*, gpointer data);
    static void on_destroy(GtkWidget* widget, gpointer data);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
    static void on_ready_to_show(WebKitWebView* view, gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
    static void on_title(WebKitWebView* view, GParamSpec*, gpointer data);
    // load_failures.cpp: the page of a failed load, and loading the address again.
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer data);
    static gboolean on_load_failed_tls(WebKitWebView* view, gchar* uri, GTlsCertificate*,
                                       GTlsCertificateFlags errors, gpointer data);
    static void show_load_failure(WindowRecord* r, const LoadFailure& failure);
    static void show_failure_page(WindowRecord* r, const LoadFailure& failure);
    static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer data);
    // web_processes.cpp: windows whose web process ended load again, once per idle for all.
    static void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer data);
    static gboolean revive_windows(gpointer data);
    std::string revive(WindowRecord& r, std::string_view reason);

    // tray.cpp
    static void on_menu_activate(GtkMenuItem*, gpointer data);
    bool tray_host_present() const;
    void watch_tray_hosts();
    void stop_watching_tray_hosts();
    void tray_host_changed();
    static void on_tray_connection(AppIndicator*, gboolean connected, gpointer data);
    static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* signal, GVariant*, gpointer data);
    static void on_system_tray_change(GtkClipboard*, GdkEvent*, gpointer data);

    // page_menus.cpp
    PageMenu* page_menu(const MenuPlace& place);
    // Renders a place's menu into every widget that shows it.
    void render(const PageMenu& m);
    void render_bar(WindowRecord& record, const PageMenu& m);
    // The window's bar after its own menu went: the app menu's, or none.
    void restore_bar(WindowRecord& record);
    Result<void> pop_up(PageMenu& m, WindowRecord& record, std::optional<Point> at);
    static void drop_popup(PageMenu& m);
    // Drops the popup and bar menus of a window that is gone.
    void forget_window_menus(const std::string& label);
    static void on_page_item(GtkMenuItem* item, gpointer data);
    void activate(const ItemActivation& a);
    void run_action(MenuAction action, const std::string& label);

    // menu_widgets.cpp: the widgets that show a page menu's tree.
    void fill(GtkMenuShell* shell, const std::vector<MenuEntryView>& items, const MenuPlace& place,
              const std::string& window, GtkAccelGroup* accel);
    GtkWidget* build_item(const MenuEntryView& entry, const MenuPlace& place,
                          const std::string& window, GtkAccelGroup* accel);
    GtkWidget* make_item(const MenuEntryView& entry, const MenuPlace& place,
                         const std::string& window, GtkAccelGroup* accel);

    App::Core& core_;
    WebKitWebContext* context_ = nullptr;  // ours until the process ends
    bool watching_network_ = false;        // for the windows that show failed loads
    std::vector<std::string> ended_;       // windows whose web process ended, to revive
    WebKitWebProcessTerminationReason ended_reason_ = WEBKIT_WEB_PROCESS_CRASHED;
    guint revive_source_ = 0;
    std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;

    std::map<std::string, GtkWidget*> items_;
    std::map<std::uint64_t, Menu> menus_;
    std::uint64_t next_menu_ = 1;
    AppIndicator* tray_ = nullptr;
    std::optional<TrayImage> tray_image_;
    std::function<void(const AppHandle&, std::string_view)> tray_handler_;
    std::unique_ptr<AppHandle> tray_app_;
    std::function<void(const AppHandle&)> tray_host_gone_;
    bool tray_connected_ = false;     // the indicator's item is registered with a watcher
    std::optional<bool> tray_shown_;  // whether a host showed the icon, as last logged
    GDBusConnection* watcher_bus_ = nullptr;
    guint watcher_signals_ = 0;
    GtkClipboard* system_tray_ = nullptr;  // the system tray's selection
    std::map<std::string, ExtraTray, std::less<>> extra_trays_;

    std::vector<PageMenu> page_menus_;
    bool updating_ = false;  // page menu widgets are being changed in place
};

// scheme.cpp: serves the page bridge's scheme to every web view of the desktop's context.
void register_bridge_scheme(GtkDesktop* desktop);

template <class Act>
Result<void> GtkDesktop::with_window(const char* operation, std::string_view label, Act&& act) {
    require_main_thread(operation);
    auto* record = find(label);
    if (!record) return fail(no_window(label));
    std::forward<Act>(act)(*record);
    return {};
}

}  // namespace platform::desktop::gtk
