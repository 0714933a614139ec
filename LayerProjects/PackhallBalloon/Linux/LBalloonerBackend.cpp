// The desktop side of the menu-bar agent: a status-notifier item (Ayatana
// application indicator) with a GTK menu, and notifications through
// libnotify. Both run on the main thread's GLib loop, the foundation run loop.
//
// Without a display no status item is made; without a notification service
// nothing is posted and the control drains its queue all the same. A
// notification service that starts later (the agent may start before the
// desktop's at log-in) is looked for again when its bus name appears. At
// most a few notices stay open: a new one closes the oldest, so a long queue
// of news neither buries the desktop nor grows the agent.

#include "LayerProjects/PackhallBalloon/BalloonerControl.h"

#include "Jovix/JXLog.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include <deque>
#include <string>

namespace Packhall {

namespace {

const char kNotificationService[] = "org.freedesktop.Notifications";

class LBalloonerBackend : public IBalloonerBackend {
public:
    LBalloonerBackend()
    {
        m_canShowItem = gdk_display_get_default() != nullptr;
        if (!m_canShowItem)
            JXLog(EJXLogLevel::Notice, "no display, no status item");
        m_serviceWatch = g_bus_watch_name(G_BUS_TYPE_SESSION, kNotificationService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &LBalloonerBackend::OnServiceAppeared, &LBalloonerBackend::OnServiceVanished,
                                          this, nullptr);
        m_canNotify = notify_init("Kestrova Packhall") && HasNotificationService();
        if (!m_canNotify)
            JXLog(EJXLogLevel::Notice, "no notification service yet, notices are not shown");
    }

    ~LBalloonerBackend() override
    {
        g_bus_unwatch_name(m_serviceWatch);
        while (!m_open.empty())
            Forget(m_open.front());
        if (m_indicator)
            g_object_unref(m_indicator);
        if (notify_is_initted())
            notify_uninit();
    }

    void SetHandlers(MenuHandler onMenu, ActivationHandler onActivated) override
    {
        m_onMenu = std::move(onMenu);
        m_onActivated = std::move(onActivated);
    }

    void ShowStatusItem(const CJXString& tooltip, const BalloonMenu_t& menu) override
    {
        if (!m_canShowItem)
            return;
        if (!m_indicator) {
            if (!HasStatusItemHost())
                JXLog(EJXLogLevel::Notice, "no status-item host on this desktop (nothing owns "
                                           "org.kde.StatusNotifierWatcher): the icon shows only in a system tray, "
                                           "where there is one; notices are shown all the same");
            m_indicator = app_indicator_new("kestrova-packhall", "Packhall-16",
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
            const std::string icons = (GetApplicationDirectory() / "Resources").string();
            app_indicator_set_icon_theme_path(m_indicator, icons.c_str());
            app_indicator_set_status(m_indicator, APP_INDICATOR_STATUS_ACTIVE);
        }
        SetTooltip(tooltip);
        app_indicator_set_menu(m_indicator, GTK_MENU(BuildMenu(tooltip, menu)));
    }

    void SetTooltip(const CJXString& tooltip) override
    {
        // Status-notifier hosts show the item's title on hover.
        if (m_indicator)
            app_indicator_set_title(m_indicator, JXUtf8(tooltip).c_str());
    }

    bool PostNotification(const CJXString& title, const CJXString& body, const CJXString& url) override
    {
        if (!m_canNotify && m_lookAgain) {
            m_lookAgain = false;
            m_canNotify = HasNotificationService();
            if (m_canNotify)
                JXLog(EJXLogLevel::Notice, "a notification service is there, notices are shown");
        }
        if (!m_canNotify)
            return false;
        // Texts from server documents are plain text: where the service reads
        // markup in the body, it is escaped.
        std::string text = JXUtf8(body);
        if (m_bodyMarkup) {
            gchar* escaped = g_markup_escape_text(text.c_str(), -1);
            text = escaped;
            g_free(escaped);
        }
        NotifyNotification* notification = notify_notification_new(JXUtf8(title).c_str(), text.c_str(), nullptr);
        auto* context = new Activation{this, url};
        notify_notification_add_action(notification, "default", "Open", &LBalloonerBackend::OnActivated, context,
                                       [](gpointer data) { delete static_cast<Activation*>(data); });
        // The notification object must live until the service closes it, or
        // its click would never reach us.
        g_signal_connect(notification, "closed", G_CALLBACK(&LBalloonerBackend::OnClosed), this);
        GError* error = nullptr;
        if (!notify_notification_show(notification, &error)) {
            JXLog(EJXLogLevel::Notice, "a notice could not be shown: %s", error ? error->message : "");
            g_clear_error(&error);
            g_signal_handlers_disconnect_by_data(notification, this);
            g_object_unref(notification);
            return false;
        }
        m_open.push_back(notification);
        // The oldest open notices go: closed on the desktop and let go here.
        while (m_open.size() > kMaxOpenNotices) {
            NotifyNotification* oldest = m_open.front();
            notify_notification_close(oldest, nullptr);
            Forget(oldest);
        }
        return true;
    }

    // How many notices stay open at most.
    static constexpr size_t kMaxOpenNotices = 3;

private:
    struct Activation {
        LBalloonerBackend* backend;
        CJXString url;
    };

    static void OnServiceAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data)
    {
        static_cast<LBalloonerBackend*>(data)->m_lookAgain = true;
    }

    static void OnServiceVanished(GDBusConnection*, const gchar*, gpointer data)
    {
        auto* self = static_cast<LBalloonerBackend*>(data);
        self->m_canNotify = false;
        self->m_lookAgain = false;
    }

    bool HasNotificationService()
    {
        m_bodyMarkup = false;
        char* name = nullptr;
        if (!notify_get_server_info(&name, nullptr, nullptr, nullptr))
            return false;
        g_free(name);
        GList* caps = notify_get_server_caps();
        for (GList* c = caps; c; c = c->next)
            if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0)
                m_bodyMarkup = true;
        g_list_free_full(caps, g_free);
        return true;
    }

    // The service closed a notice (timed out, dismissed, clicked).
    static void OnClosed(NotifyNotification* notification, gpointer data)
    {
        static_cast<LBalloonerBackend*>(data)->Forget(notification);
    }

    // Lets go of an open notice: no more signals from it, and its object
    // freed.
    void Forget(NotifyNotification* notification)
    {
        for (auto it = m_open.begin(); it != m_open.end(); ++it)
            if (*it == notification) {
                m_open.erase(it);
                break;
            }
        g_signal_handlers_disconnect_by_data(notification, this);
        g_object_unref(notification);
    }

    // Whether a status-notifier host runs: only then does a panel show the
    // item.
    static bool HasStatusItemHost()
    {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus)
            return false;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
            nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        g_object_unref(bus);
        return owned;
    }

    static void OnActivated(NotifyNotification*, char*, gpointer data)
    {
        auto* context = static_cast<Activation*>(data);
        if (context->backend->m_onActivated)
            context->backend->m_onActivated(context->url);
    }

    GtkWidget* BuildMenu(const CJXString& tooltip, const BalloonMenu_t& items)
    {
        GtkWidget* menu = gtk_menu_new();
        // The status line heads the menu, for hosts that show no tooltip.
        if (!tooltip.IsEmpty()) {
            GtkWidget* header = gtk_menu_item_new_with_label(JXUtf8(tooltip).c_str());
            gtk_widget_set_sensitive(header, FALSE);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), header);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        }
        for (const SBalloonMenuItem& item : items) {
            GtkWidget* entry = gtk_menu_item_new_with_label(JXUtf8(item.title).c_str());
            gtk_widget_set_sensitive(entry, item.enabled);
            g_object_set_data(G_OBJECT(entry), "packhall-action", GINT_TO_POINTER(static_cast<int>(item.action) + 1));
            g_signal_connect(entry, "activate", G_CALLBACK(&LBalloonerBackend::OnMenuItem), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(menu);
        return menu;
    }

    static void OnMenuItem(GtkMenuItem* entry, gpointer data)
    {
        auto* backend = static_cast<LBalloonerBackend*>(data);
        const int action = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(entry), "packhall-action")) - 1;
        if (action >= 0 && backend->m_onMenu)
            backend->m_onMenu(static_cast<EBalloonAction_t>(action));
    }

    MenuHandler m_onMenu;
    ActivationHandler m_onActivated;
    AppIndicator* m_indicator = nullptr;
    bool m_canShowItem = false;
    bool m_canNotify = false;
    // The service's bus name has appeared since the last look.
    bool m_lookAgain = false;
    guint m_serviceWatch = 0;
    bool m_bodyMarkup = false;
    std::deque<NotifyNotification*> m_open; // oldest first, one reference each
};

} // namespace

std::unique_ptr<IBalloonerBackend> CreateDesktopBalloonerBackend()
{
    return std::make_unique<LBalloonerBackend>();
}

} // namespace Packhall
