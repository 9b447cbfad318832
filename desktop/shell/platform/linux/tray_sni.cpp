// The Linux tray: a StatusNotifierItem on the session bus with its menu
// exported over com.canonical.dbusmenu, which is what KDE Plasma, GNOME's
// AppIndicator extension, XFCE, Cinnamon, MATE and waybar show. Without a
// StatusNotifierWatcher it falls back to an XEmbed icon, and without that to
// no tray at all (the window then minimises instead of hiding).
//
// GLib, GIO and gdk-pixbuf only: a tray waiting hidden keeps GTK unloaded.
// The pop-up menu and the XEmbed icon need GTK and live in the window
// backend (TrayToolkit), started when they are first wanted.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session_bus.h"
#include "shell/platform/tray.h"
#include "tray_lamp_art.h"
#include "tray_menu.h"
#include "tray_toolkit.h"

#ifndef GLIMMERLY_SOURCE_RESOURCES
#error "GLIMMERLY_SOURCE_RESOURCES must name the source tree's resources folder"
#endif

namespace glimmerly {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kRegisterTimeoutMs = 2000;
constexpr const char* kNoticeName = "org.freedesktop.Notifications";
constexpr const char* kNoticePath = "/org/freedesktop/Notifications";
constexpr const char* kNoNoticeServer =
    "glimmerly-light: no notification service on the session bus; desktop notices are not shown";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// IconPixmap wants ARGB32 in network byte order, unpremultiplied.
GVariant* pixmap_variant(GdkPixbuf* picture) {
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(picture) ? GDK_PIXBUF(g_object_ref(picture))
                                                        : gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
    const int width = gdk_pixbuf_get_width(rgba);
    const int height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    std::vector<guchar> argb;
    argb.reserve(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            const guchar* p = row + x * 4;
            argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
        }
    }
    g_object_unref(rgba);
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    return g_variant_new("(ii@ay)", width, height, bytes);
}

// The lamps at every size a panel may ask for, from straight RGBA.
GVariant* lamp_pixmaps(const LightFrame& lamps) {
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    for (const int size : kTrayLampSizes) {
        std::vector<std::uint8_t> argb = tray_lamp_rgba(lamps, size);
        for (std::size_t i = 0; i < argb.size(); i += 4) {
            const std::uint8_t alpha = argb[i + 3];
            argb[i + 3] = argb[i + 2];
            argb[i + 2] = argb[i + 1];
            argb[i + 1] = argb[i];
            argb[i] = alpha;
        }
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
        g_variant_builder_add_value(&pixmaps, g_variant_new("(ii@ay)", size, size, bytes));
    }
    return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

LightFrame lamp_frame(unsigned bits) {
    return LightFrame{static_cast<std::uint8_t>((bits >> 2) & 1), static_cast<std::uint8_t>((bits >> 1) & 1),
                      static_cast<std::uint8_t>(bits & 1)};
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

std::string name_owner(GDBusConnection* bus, const char* name) {
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs,
                                                  nullptr, nullptr);
    if (reply == nullptr) {
        return {};
    }
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string result(owner);
    g_variant_unref(reply);
    return result;
}

Result<GdkPixbuf*> load_tray_picture(const std::filesystem::path& path) {
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (picture == nullptr) {
        std::string cause = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return fail("cannot load the tray picture " + path.string(), cause);
    }
    return picture;
}


// IconPixmap holds the picture and, where it is there, its double-size version for HiDPI panels.
Result<GVariant*> load_pixmaps(const std::filesystem::path& path) {
    auto picture = load_tray_picture(path);
    if (!picture) {
        return std::unexpected(picture.error());
    }
    GVariantBuilder pixmaps;
    g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add_value(&pixmaps, pixmap_variant(*picture));
    g_object_unref(*picture);
    std::filesystem::path double_size = path;
    double_size.replace_filename(path.stem().string() + "@2x" + path.extension().string());
    if (auto large = load_tray_picture(double_size)) {
        g_variant_builder_add_value(&pixmaps, pixmap_variant(*large));
        g_object_unref(*large);
    }
    return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

class LinuxTray final : public Tray {
public:
    LinuxTray(TraySetup setup, TrayToolkit toolkit, GVariant* pixmaps)
        : window_(setup.window),
          autostart_(std::move(setup.autostart)),
          quit_(std::move(setup.quit)),
          notice_clicked_(std::move(setup.notice_clicked)),
          toolkit_(std::move(toolkit)),
          pixmaps_(pixmaps) {}

    ~LinuxTray() override {
        if (toolkit_.attach) {
            toolkit_.attach({}, {});
        }
        if (cancellable_ != nullptr) {
            g_cancellable_cancel(cancellable_);
            g_object_unref(cancellable_);
        }
        for (const guint subscription : {notice_action_, notice_closed_}) {
            if (subscription != 0) {
                g_dbus_connection_signal_unsubscribe(bus_, subscription);
            }
        }
        for (const auto& [bits, pixmaps] : lamp_pixmaps_) {
            g_variant_unref(pixmaps);
        }
        if (watch_ != 0) {
            g_bus_unwatch_name(watch_);
        }
        if (name_ != 0) {
            g_bus_unown_name(name_);
        }
        if (object_ != 0) {
            g_dbus_connection_unregister_object(bus_, object_);
        }
        if (menu_server_ != nullptr) {
            g_object_unref(menu_server_);
        }
        if (bus_ != nullptr) {
            g_object_unref(bus_);
        }
        g_variant_unref(pixmaps_);
    }
    LinuxTray(const LinuxTray&) = delete;
    LinuxTray& operator=(const LinuxTray&) = delete;

    // A StatusNotifierItem when a watcher takes it, else an XEmbed icon when
    // an X11 system tray takes that, else none.
    void start(const std::filesystem::path& picture, std::function<void()> settled) {
        if (toolkit_.attach) {
            toolkit_.attach(
                TrayToolkitEvents{
                    .click =
                        [this] {
                            window_.head_start();
                            handle_tray_click(window_);
                        },
                    .menu_item = [this](std::string_view id) { menu_item(id); },
                    .xembed_started = [this](bool shown) { xembed_started(shown); },
                    .lost = [this] { xembed_started(false); },
                },
                [this] { return xembed_icon_; });
        }
        if (platform::session_bus_configured()) {
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        }
        cancellable_ = g_cancellable_new();
        if (bus_ != nullptr && start_status_notifier_item()) {
            settled();
        } else if (toolkit_.start_xembed) {
            xembed_settled_ = std::move(settled);
            toolkit_.start_xembed(picture);
        } else {
            settled();
        }
    }

    bool shown() const override { return !registered_with_.empty() || xembed_icon_; }

    void show_lamps(const std::optional<LightFrame>& lamps) override {
        const std::optional<unsigned> bits = lamps ? std::optional(lamp_bits(*lamps)) : std::nullopt;
        if (bits == lamps_) {
            return;
        }
        lamps_ = bits;
        if (object_ != 0) {
            g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr,
                                          nullptr);
        }
        if (toolkit_.set_xembed_lamps) {
            toolkit_.set_xembed_lamps(lamps);
        }
    }

    void notify(const DesktopNotice& notice) override {
        if (bus_ == nullptr) {
            say_no_notice_server();
            return;
        }
        follow_notices();
        NoticeSlot& slot = notices_[notice.key];
        if (slot.in_flight) {
            // Its id comes with the reply: the newer notice waits for it, so that it replaces.
            slot.next = notice;
            return;
        }
        send_notice(notice);
    }
    void set_tooltip(const std::string& text) override {
        if (tooltip_ == text) {
            return;
        }
        tooltip_ = text;
        if (object_ != 0) {
            // Hosts read the property again when told.
            g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, "org.kde.StatusNotifierItem", "NewToolTip",
                                          nullptr, nullptr);
        }
        if (xembed_icon_ && toolkit_.set_xembed_tooltip) {
            toolkit_.set_xembed_tooltip(text);
        }
    }

private:
    void menu_item(std::string_view id) { handle_menu_item(id, window_, *autostart_, quit_); }

    void xembed_started(bool shown) {
        xembed_icon_ = shown;
        if (shown && lamps_ && toolkit_.set_xembed_lamps) {
            // The icon starts with the fixed picture.
            toolkit_.set_xembed_lamps(lamp_frame(*lamps_));
        }
        if (auto settled = std::exchange(xembed_settled_, {})) {
            settled();
        }
    }

    // The fixed picture, or the lamps shown now (each drawn once, then kept).
    GVariant* current_pixmaps() {
        if (!lamps_) {
            return pixmaps_;
        }
        auto& pixmaps = lamp_pixmaps_[*lamps_];
        if (pixmaps == nullptr) {
            pixmaps = lamp_pixmaps(lamp_frame(*lamps_));
        }
        return pixmaps;
    }

    // One notice for each key on the desktop: the server's id, and the notice
    // that waits while the call that gives the id is under way.
    struct NoticeSlot {
        guint32 id = 0;
        bool in_flight = false;
        std::optional<DesktopNotice> next;
    };

    struct NoticeCall {
        LinuxTray* tray;
        std::string key;
    };

    void say_no_notice_server() {
        if (!said_no_notice_server_) {
            said_no_notice_server_ = true;
            std::cerr << kNoNoticeServer << '\n';
        }
    }

    void follow_notices() {
        if (notice_action_ != 0) {
            return;
        }
        notice_action_ = g_dbus_connection_signal_subscribe(bus_, kNoticeName, kNoticeName, "ActionInvoked",
                                                            kNoticePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            on_notice_signal, this, nullptr);
        notice_closed_ = g_dbus_connection_signal_subscribe(bus_, kNoticeName, kNoticeName, "NotificationClosed",
                                                            kNoticePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            on_notice_signal, this, nullptr);
    }

    void send_notice(const DesktopNotice& notice) {
        NoticeSlot& slot = notices_[notice.key];
        slot.in_flight = true;
        // Servers may read the body as markup; the agent's text is shown as text.
        gchar* body = g_markup_escape_text(notice.body.c_str(), -1);
        const gchar* actions[] = {"default", "打开", nullptr};
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("glimmerly-light"));
        GVariant* args = g_variant_new("(susss^as@a{sv}i)", "Glimmerly Light", slot.id, "glimmerly-light",
                                       notice.title.c_str(), body, actions, g_variant_builder_end(&hints), -1);
        g_free(body);
        g_dbus_connection_call(bus_, kNoticeName, kNoticePath, kNoticeName, "Notify", args, G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, kRegisterTimeoutMs, cancellable_, on_notice_reply,
                               new NoticeCall{this, notice.key});
    }

    static void on_notice_reply(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<NoticeCall> call(static_cast<NoticeCall*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            // The tray is gone.
            g_clear_error(&error);
            return;
        }
        LinuxTray* self = call->tray;
        NoticeSlot& slot = self->notices_[call->key];
        slot.in_flight = false;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &slot.id);
            g_variant_unref(reply);
        } else {
            // No server (or one that failed): this notice is dropped.
            self->say_no_notice_server();
            g_clear_error(&error);
        }
        if (auto next = std::exchange(slot.next, std::nullopt)) {
            self->send_notice(*next);
        }
    }

    static void on_notice_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                 GVariant* parameters, gpointer data) {
        auto* self = static_cast<LinuxTray*>(data);
        guint32 id = 0;
        const std::string_view name(signal);
        const gchar* action = "";
        if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            g_variant_get(parameters, "(u&s)", &id, &action);
        } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
        } else {
            return;
        }
        for (auto& [key, slot] : self->notices_) {
            if (slot.id != id || id == 0) {
                continue;
            }
            if (name == "NotificationClosed") {
                // A closed notice is not replaced: the next one is new.
                slot.id = 0;
            } else if (std::string_view(action) == "default" && self->notice_clicked_) {
                // A copy: the callback may come back here.
                const std::string clicked = key;
                self->notice_clicked_(clicked);
            }
            return;
        }
    }

    static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
        auto* self = static_cast<LinuxTray*>(data);
        const std::string_view property(name);
        const std::string title(kTrayTooltip);
        if (property == "Category") return g_variant_new_string("ApplicationStatus");
        if (property == "Id") return g_variant_new_string("glimmerly-light");
        if (property == "Title") return g_variant_new_string(title.c_str());
        if (property == "Status") return g_variant_new_string("Active");
        if (property == "WindowId") return g_variant_new_int32(0);
        if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
            property == "AttentionIconName" || property == "AttentionMovieName") {
            // Hosts fall back to IconPixmap when the icon name is empty; the
            // picture is not part of any icon theme.
            return g_variant_new_string("");
        }
        if (property == "IconPixmap") return g_variant_ref(self->current_pixmaps());
        if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmaps();
        if (property == "ToolTip") {
            // The item's tool tip has a title and a body: the first line and the rest.
            const std::string& tooltip = self->tooltip_;
            const auto end = tooltip.find('\n');
            const std::string heading = tooltip.substr(0, end);
            const std::string body = end == std::string::npos ? std::string() : tooltip.substr(end + 1);
            return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), heading.c_str(), body.c_str());
        }
        if (property == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (property == "Menu") return g_variant_new_object_path(kMenuPath);
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return nullptr;
    }

    static void item_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<LinuxTray*>(data);
        const std::string_view name(method);
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (name == "Activate") {
            // Nothing comes before the click here: the backend starts first thing.
            self->window_.head_start();
            handle_tray_click(self->window_);
        } else if (name == "ContextMenu") {
            // Hosts that show the exported menu themselves never call this; the
            // others give the screen position to open ours at.
            gint x = 0;
            gint y = 0;
            g_variant_get(parameters, "(ii)", &x, &y);
            if (self->toolkit_.popup_menu) {
                self->toolkit_.popup_menu(x, y);
            }
        }
        // SecondaryActivate (middle click) and Scroll do nothing: only the left
        // click and the menu act on the window.
    }

    static void on_dbusmenu_item(DbusmenuMenuitem* item, guint, gpointer data) {
        const int position = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "glimmerly-index"));
        static_cast<LinuxTray*>(data)->menu_item(kTrayMenuItems.at(static_cast<std::size_t>(position)).id);
    }

    DbusmenuServer* export_menu() {
        DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
        DbusmenuMenuitem* root = dbusmenu_menuitem_new();
        for (std::size_t i = 0; i < kTrayMenuItems.size(); ++i) {
            DbusmenuMenuitem* item = dbusmenu_menuitem_new();
            dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL,
                                           std::string(kTrayMenuItems[i].label).c_str());
            g_object_set_data(G_OBJECT(item), "glimmerly-index", GINT_TO_POINTER(static_cast<int>(i)));
            g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_dbusmenu_item), this);
            dbusmenu_menuitem_child_append(root, item);
            g_object_unref(item);
        }
        dbusmenu_server_set_root(server, root);
        g_object_unref(root);
        return server;
    }

    // A host shows the item now: an XEmbed icon would only be a second copy.
    void registered(const std::string& watcher) {
        registered_with_ = watcher;
        if (xembed_icon_ && toolkit_.show_xembed) {
            toolkit_.show_xembed(false);
        }
    }

    struct Registration {
        LinuxTray* tray;
        std::string watcher;
    };

    static void on_register_reply(GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) {
            g_variant_unref(reply);
            registration->tray->registered(registration->watcher);
        }
        // Cancelled: the tray is gone.
        g_clear_error(&error);
    }

    static void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar* owner, gpointer data) {
        auto* self = static_cast<LinuxTray*>(data);
        if (self->registered_with_ == owner) {
            return;
        }
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", self->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               kRegisterTimeoutMs, self->cancellable_, on_register_reply,
                               new Registration{self, owner});
    }

    static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<LinuxTray*>(data);
        if (self->registered_with_.empty()) {
            return;
        }
        // Until a host comes back the XEmbed icon, if there is one, is the way back to the window.
        self->registered_with_.clear();
        if (self->xembed_icon_ && self->toolkit_.show_xembed) {
            self->toolkit_.show_xembed(true);
        }
    }

    bool register_now(const std::string& watcher) {
        GVariant* reply = g_dbus_connection_call_sync(bus_, kWatcherName, kWatcherPath, kWatcherName,
                                                      "RegisterStatusNotifierItem",
                                                      g_variant_new("(s)", bus_name_.c_str()), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, nullptr, nullptr);
        if (reply == nullptr) {
            return false;
        }
        g_variant_unref(reply);
        registered_with_ = watcher;
        return true;
    }

    // Exports the item and its menu; true when a watcher took the registration.
    bool start_status_notifier_item() {
        static const GDBusInterfaceVTable vtable{item_method, item_property, nullptr, {}};
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        object_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr,
                                                    nullptr);
        g_dbus_node_info_unref(node);
        if (object_ == 0) {
            return false;
        }
        menu_server_ = export_menu();

        static unsigned counter = 0;
        bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        name_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                             nullptr, nullptr);

        const std::string watcher = name_owner(bus_, kWatcherName);
        const bool registered = !watcher.empty() && register_now(watcher);
        // Registers (again) whenever a watcher appears: a panel started after
        // us, or restarted.
        watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                                on_watcher_vanished, this, nullptr);
        return registered;
    }

    MainWindow& window_;
    std::unique_ptr<Autostart> autostart_;
    std::function<void()> quit_;
    std::function<void(const std::string&)> notice_clicked_;
    TrayToolkit toolkit_;
    GVariant* pixmaps_;  // a(iiay), floating reference sunk
    // The lamps shown (lamp_bits), nothing for the fixed picture; their pictures by lamp_bits.
    std::optional<unsigned> lamps_;
    std::map<unsigned, GVariant*> lamp_pixmaps_;
    std::map<std::string, NoticeSlot> notices_;
    guint notice_action_ = 0;
    guint notice_closed_ = 0;
    bool said_no_notice_server_ = false;
    GDBusConnection* bus_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    std::string bus_name_;
    guint object_ = 0;
    guint name_ = 0;
    guint watch_ = 0;
    DbusmenuServer* menu_server_ = nullptr;
    // Whether the XEmbed icon shows, kept here only: the backend asks the
    // tray before it ends with the page.
    bool xembed_icon_ = false;
    std::function<void()> xembed_settled_;
    std::string registered_with_;  // unique name of the watcher we are registered with
    std::string tooltip_{kTrayTooltip};
};

}  // namespace

Result<std::unique_ptr<Tray>> make_tray(TraySetup setup) {
    return make_tray_with_toolkit(std::move(setup), {}, [] {});
}

Result<std::unique_ptr<Tray>> make_tray_with_toolkit(TraySetup setup, TrayToolkit toolkit,
                                                      std::function<void()> settled) {
    auto path = find_tray_picture(setup.resource_folder, GLIMMERLY_SOURCE_RESOURCES);
    if (!path) {
        return std::unexpected(path.error());
    }
    auto pixmaps = load_pixmaps(*path);
    if (!pixmaps) {
        return std::unexpected(pixmaps.error());
    }
    if (!setup.autostart) {
        setup.autostart = make_autostart();
    }
    auto tray = std::make_unique<LinuxTray>(std::move(setup), std::move(toolkit), *pixmaps);
    tray->start(*path, std::move(settled));
    return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace glimmerly
