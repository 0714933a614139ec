#pragma once
// The menu-bar agent's icon on a Linux desktop, in two forms:
//
// - LStatusNotifierItem: a StatusNotifierItem spoken over D-Bus by the agent
//   itself, with its menu exported as com.canonical.dbusmenu; the desktop's
//   panel (the status-item host) draws the icon and the menu, so nothing of
//   a toolkit is loaded here.
// - LTrayIcon: where no status-item host runs, a GTK tray icon (XEmbed
//   system tray), with GTK loaded at run time only then.
//
// Both show the same rows: the status line (the tooltip) heading the menu,
// for hosts that show no tooltip, then the control's items. Main thread
// only.

#include "LayerProjects/PackhallBalloon/BalloonerControl.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace Packhall {

struct SMenuRow {
    enum class Kind { Status, Separator, Item };
    int id; // stable for the same row across updates; 0 is the menu itself
    Kind kind;
    std::string label; // UTF-8, as shown
    bool enabled;
    EBalloonAction_t action; // Item rows only
};

// The rows of the menu for this tooltip and these items.
std::vector<SMenuRow> MenuRows(const CJXString& tooltip, const BalloonMenu_t& items);

using MenuHandler = std::function<void(EBalloonAction_t)>;

class LStatusNotifierItem {
public:
    // Told whether a status-item host is there: false once when the first
    // look finds none, true each time one appears (the item has then been
    // sent to it).
    using HostHandler = std::function<void(bool present)>;

    // Exports the item and its menu on `bus` (kept, not owned) and registers
    // the item with every status-item host that appears on it.
    LStatusNotifierItem(GDBusConnection* bus, std::string iconThemePath, MenuHandler onMenu, HostHandler onHost);
    ~LStatusNotifierItem();
    LStatusNotifierItem(const LStatusNotifierItem&) = delete;
    LStatusNotifierItem& operator=(const LStatusNotifierItem&) = delete;

    // Brings the tooltip and the menu up to date, telling the host what
    // changed.
    void Show(const CJXString& tooltip, const BalloonMenu_t& items);
    void SetTooltip(const CJXString& tooltip);

private:
    static void OnItemCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, void* self);
    static GVariant* OnItemProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                    GError**, void* self);
    static void OnMenuCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, void* self);
    static GVariant* OnMenuProperty(GDBusConnection*, const char*, const char*, const char*, const char* name,
                                    GError**, void* self);
    static void OnWatcherAppeared(GDBusConnection*, const char*, const char*, void* self);
    static void OnWatcherVanished(GDBusConnection*, const char*, void* self);

    void MenuCall(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
    const SMenuRow* Row(int id) const;
    GVariant* Layout(int id, int depth, GVariant* names) const;
    GVariant* Properties(int id, GVariant* names) const;
    // The action a click on the row runs; false for a row without one.
    bool Clicked(int id, const std::string& event, EBalloonAction_t& action) const;
    void Emit(const char* path, const char* interface, const char* signal, GVariant* parameters);

    GDBusConnection* m_bus;
    std::string m_iconThemePath;
    MenuHandler m_onMenu;
    HostHandler m_onHost;
    std::string m_service; // the bus name the hosts know the item by
    unsigned m_itemObject = 0;
    unsigned m_menuObject = 0;
    unsigned m_watch = 0;
    GCancellable* m_cancel;
    bool m_hostSeen = false;
    bool m_toldNoHost = false;
    CJXString m_tooltip;
    std::vector<SMenuRow> m_rows;
    unsigned m_revision = 1;
};

class LTrayIcon {
public:
    // Null where GTK cannot draw in this process (no display, no library).
    // The icon goes when the object does.
    static std::unique_ptr<LTrayIcon> Create(const std::string& iconFile, MenuHandler onMenu);
    ~LTrayIcon();
    LTrayIcon(const LTrayIcon&) = delete;
    LTrayIcon& operator=(const LTrayIcon&) = delete;

    // Shows the icon with this tooltip; its menu, built when it is asked
    // for, shows these items.
    void Show(const CJXString& tooltip, const BalloonMenu_t& items);
    void SetTooltip(const CJXString& tooltip);

private:
    LTrayIcon(GtkStatusIcon* icon, MenuHandler onMenu);
    static void OnActivate(GtkStatusIcon*, void* self);
    static void OnPopup(GtkStatusIcon*, unsigned button, unsigned time, void* self);
    static void OnMenuItem(GtkWidget* entry, void* self);
    void DropMenu();

    GtkStatusIcon* m_icon;
    MenuHandler m_onMenu;
    CJXString m_tooltip;
    BalloonMenu_t m_items;
    GtkWidget* m_menu = nullptr;
};

} // namespace Packhall
