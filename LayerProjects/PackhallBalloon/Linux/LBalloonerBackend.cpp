// The desktop side of the menu-bar agent: the status item with its menu
// (LStatusItem.h: spoken over D-Bus to the desktop's status-item host, or a
// tray icon drawn with GTK where no host runs), and notifications through
// libnotify. All run on the main thread's GLib loop, the foundation run loop.
//
// Without a session bus no status item is made; without a notification
// service nothing is posted and the control drains its queue all the same. A
// notification service that starts later (the agent may start before the
// desktop's at log-in) is looked for again when its bus name appears. At
// most a few notices stay open: a new one closes the oldest, so a long queue
// of news neither buries the desktop nor grows the agent.

#include "LayerProjects/PackhallBalloon/BalloonerControl.h"
#include "LayerProjects/PackhallBalloon/Linux/LStatusItem.h"

#include "Jovix/JXLog.h"
#include "Jovix/JXRunLoop.h"
#include "Tools/PlatformSpecificFunctions/Linux/PlatformSpecificFunctions.h"

#include <libnotify/notify.h>

#include <deque>
#include <optional>
#include <string>

namespace Packhall {

namespace {

const char kNotificationService[] = "org.freedesktop.Notifications";

// How long the agent's end waits for its last messages to be written to the
// bus (a session bus that does not read them holds the end no longer).
constexpr unsigned kFlushLimitMilliseconds = 2000;

// Writes out the messages the connection still holds, waiting at most
// `milliseconds`. The wait turns a private context, where only the flush
// answers: no other source of the thread runs meanwhile. An answer that
// comes after the wait was given up goes to that context, which nobody turns
// any more, so it never reaches the flag.
void FlushWithin(GDBusConnection* bus, unsigned milliseconds)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    bool flushed = false;
    g_dbus_connection_flush(
        bus, nullptr,
        [](GObject* connection, GAsyncResult* result, gpointer data) {
            g_dbus_connection_flush_finish(G_DBUS_CONNECTION(connection), result, nullptr);
            *static_cast<bool*>(data) = true;
        },
        &flushed);
    JXTurnContextUntil(context, [&flushed] { return flushed; }, milliseconds);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (!flushed)
        JXLog(EJXLogLevel::Notice, "the session bus did not take the agent's last messages in time");
}

class LBalloonerBackend : public IBalloonerBackend {
public:
    LBalloonerBackend()
    {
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
        m_tray.reset();
        m_item.reset();
        if (m_bus) {
            // Closing drops whatever the connection has not written yet,
            // such as the answer to the panel's click that ended the agent.
            FlushWithin(m_bus, kFlushLimitMilliseconds);
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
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
        m_tooltip = tooltip;
        m_menu = menu;
        if (!m_item && !m_triedItem) {
            m_triedItem = true;
            m_bus = SessionBus();
            if (m_bus)
                m_item = std::make_unique<LStatusNotifierItem>(
                    m_bus, (GetApplicationDirectory() / "Resources").string(),
                    [this](EBalloonAction_t action) { Chosen(action); },
                    [this](bool present) { OnHost(present); });
        }
        if (m_item)
            m_item->Show(tooltip, menu);
        if (m_tray)
            m_tray->Show(tooltip, menu);
    }

    void SetTooltip(const CJXString& tooltip) override
    {
        m_tooltip = tooltip;
        if (m_item)
            m_item->SetTooltip(tooltip);
        if (m_tray)
            m_tray->SetTooltip(tooltip);
    }

    bool PostNotification(const CJXString& title, const CJXString& body,
                          const std::optional<CJXString>& url) override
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
        if (url) {
            auto* context = new Activation{this, *url};
            notify_notification_add_action(notification, "default", "Open", &LBalloonerBackend::OnActivated, context,
                                           [](gpointer data) { delete static_cast<Activation*>(data); });
        }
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

    // A private connection to the session bus: it goes with this backend,
    // and its loss does not end the process.
    static GDBusConnection* SessionBus()
    {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                             address,
                                             static_cast<GDBusConnectionFlags>(
                                                 G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error)
                                       : nullptr;
        g_free(address);
        if (bus)
            g_dbus_connection_set_exit_on_close(bus, FALSE);
        else
            JXLog(EJXLogLevel::Notice, "no session bus, no status item: %s", error ? error->message : "");
        g_clear_error(&error);
        return bus;
    }

    // Whether the desktop has a status-item host: told once when it has
    // none from the start (then the tray icon stands in, where a display
    // is), and each time one appears (then the tray icon goes).
    void OnHost(bool present)
    {
        if (present) {
            m_tray.reset();
            return;
        }
        m_tray = LTrayIcon::Create((GetApplicationDirectory() / "Resources" / "Packhall-16.svg").string(),
                                   [this](EBalloonAction_t action) { Chosen(action); });
        if (m_tray) {
            JXLog(EJXLogLevel::Notice, "no status-item host on this desktop (nothing owns "
                                       "org.kde.StatusNotifierWatcher): the icon goes to the system tray, where "
                                       "there is one; notices are shown all the same");
            m_tray->Show(m_tooltip, m_menu);
        } else {
            JXLog(EJXLogLevel::Notice, "no status-item host on this desktop (nothing owns "
                                       "org.kde.StatusNotifierWatcher) and no display for a tray icon: no icon; "
                                       "notices are shown all the same");
        }
    }

    void Chosen(EBalloonAction_t action)
    {
        if (m_onMenu)
            m_onMenu(action);
    }

    static void OnActivated(NotifyNotification*, char*, gpointer data)
    {
        auto* context = static_cast<Activation*>(data);
        if (context->backend->m_onActivated)
            context->backend->m_onActivated(context->url);
    }

    MenuHandler m_onMenu;
    ActivationHandler m_onActivated;
    GDBusConnection* m_bus = nullptr;
    std::unique_ptr<LStatusNotifierItem> m_item;
    std::unique_ptr<LTrayIcon> m_tray;
    bool m_triedItem = false;
    CJXString m_tooltip;
    BalloonMenu_t m_menu;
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
