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

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "session_bus.h"
#include "shell/platform/tray.h"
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
                    .click = [this] { handle_tray_click(window_); },
                    .menu_item = [this](std::string_view id) { menu_item(id); },
                    .xembed_started = [this](bool shown) { xembed_started(shown); },
                    .lost = [this] { xembed_started(false); },
                },
                [this] { return xembed_icon_; });
        }
        if (platform::session_bus_configured()) {
            bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        }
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

    void show_lamps(const std::optional<LightFrame>&) override {}
    void notify(const DesktopNotice&) override {}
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
        if (auto settled = std::exchange(xembed_settled_, {})) {
            settled();
        }
    }

    static GVariant* item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
        const auto* self = static_cast<const LinuxTray*>(data);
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
        if (property == "IconPixmap") return g_variant_ref(self->pixmaps_);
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
        cancellable_ = g_cancellable_new();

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
    TrayToolkit toolkit_;
    GVariant* pixmaps_;  // a(iiay), floating reference sunk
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
