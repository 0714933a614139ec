// The icon in an XEmbed system tray, for desktops without a status-item host:
// a GTK status icon whose menu is built from the rows when it is asked for.
// GTK is loaded at run time (LGtkAtRunTime.h) only when this icon is made.

#include "Jovix/JXLog.h"
#include "LayerProjects/PackhallBalloon/Linux/LStatusItem.h"
#include "Tools/PlatformSpecificFunctions/Linux/LGtkAtRunTime.h"

#include <gtk/gtk.h>

namespace Packhall {

namespace {

// The status icon is GTK 3's only tray icon; it is marked deprecated in
// favour of the status items that this fallback stands in for.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
struct TrayFunctions {
    // Each field has the exact type of the GTK function it is named after, so GtkFunction can fill
    // it from the library loaded at run time and calls keep GTK's own argument types; all stay
    // null until Gtk() fills them.
    decltype(&gtk_status_icon_new_from_file) iconNewFromFile = nullptr;
    decltype(&gtk_status_icon_set_tooltip_text) iconSetTooltipText = nullptr;
    decltype(&gtk_status_icon_set_title) iconSetTitle = nullptr;
    decltype(&gtk_status_icon_set_visible) iconSetVisible = nullptr;
    decltype(&gtk_menu_new) menuNew = nullptr;
    decltype(&gtk_menu_item_new_with_label) menuItemNew = nullptr;
    decltype(&gtk_separator_menu_item_new) separatorNew = nullptr;
    decltype(&gtk_menu_shell_append) menuShellAppend = nullptr;
    decltype(&gtk_menu_popup_at_pointer) menuPopupAtPointer = nullptr;
    decltype(&gtk_widget_set_sensitive) widgetSetSensitive = nullptr;
    decltype(&gtk_widget_show_all) widgetShowAll = nullptr;
    decltype(&gtk_widget_destroy) widgetDestroy = nullptr;
};
G_GNUC_END_IGNORE_DEPRECATIONS

// The functions, taken once; null when GTK cannot draw here or lacks one.
const TrayFunctions* Gtk()
{
    // A function-local static, so the lookup runs once per process on the first call; a failed
    // lookup is remembered as null and is not tried again.
    static const TrayFunctions* loaded = []() -> const TrayFunctions* {
        if (!GtkCanDraw())
            return nullptr;
        // Static so that the pointer returned outlives the lambda; when the lookup fails, loaded
        // is null and this set is never handed out.
        static TrayFunctions f;
        // The && chain stops at the first name GtkFunction cannot fill, so one missing function
        // leaves the icon unavailable as a whole.
        const bool complete = GtkFunction(f.iconNewFromFile, "gtk_status_icon_new_from_file") &&
            GtkFunction(f.iconSetTooltipText, "gtk_status_icon_set_tooltip_text") &&
            GtkFunction(f.iconSetTitle, "gtk_status_icon_set_title") &&
            GtkFunction(f.iconSetVisible, "gtk_status_icon_set_visible") &&
            GtkFunction(f.menuNew, "gtk_menu_new") && GtkFunction(f.menuItemNew, "gtk_menu_item_new_with_label") &&
            GtkFunction(f.separatorNew, "gtk_separator_menu_item_new") &&
            GtkFunction(f.menuShellAppend, "gtk_menu_shell_append") &&
            GtkFunction(f.menuPopupAtPointer, "gtk_menu_popup_at_pointer") &&
            GtkFunction(f.widgetSetSensitive, "gtk_widget_set_sensitive") &&
            GtkFunction(f.widgetShowAll, "gtk_widget_show_all") &&
            GtkFunction(f.widgetDestroy, "gtk_widget_destroy");
        if (!complete)
            JXLog(EJXLogLevel::Warning, "no tray icon: a GTK function is missing");
        return complete ? &f : nullptr;
    }();
    return loaded;
}

// The key under which OnPopup stores each item's action on its widget and OnMenuItem reads it
// back.
const char kActionKey[] = "packhall-action";

} // namespace

// Returns null when Gtk() has no functions, so a caller gets no tray icon rather than a partly
// working one.
std::unique_ptr<LTrayIcon> LTrayIcon::Create(const std::string& iconFile, MenuHandler onMenu)
{
    const TrayFunctions* gtk = Gtk();
    if (!gtk)
        return nullptr;
    return std::unique_ptr<LTrayIcon>(new LTrayIcon(gtk->iconNewFromFile(iconFile.c_str()), std::move(onMenu)));
}

// Reached only through Create after Gtk() returned non-null, so Gtk() is used here without a
// check; the signals carry this as their data, which the destructor undoes.
LTrayIcon::LTrayIcon(GtkStatusIcon* icon, MenuHandler onMenu) : m_icon(icon), m_onMenu(std::move(onMenu))
{
    Gtk()->iconSetTitle(m_icon, "Kestrova Packhall");
    g_signal_connect(m_icon, "activate", G_CALLBACK(&LTrayIcon::OnActivate), this);
    g_signal_connect(m_icon, "popup-menu", G_CALLBACK(&LTrayIcon::OnPopup), this);
}

// The menu goes first, then the handlers bound to this are disconnected before the icon is hidden
// and its reference dropped, so no signal reaches a destroyed object.
LTrayIcon::~LTrayIcon()
{
    DropMenu();
    g_signal_handlers_disconnect_by_data(m_icon, this);
    Gtk()->iconSetVisible(m_icon, FALSE);
    g_object_unref(m_icon);
}

// Only stores the rows; the menu is built from them when it is next asked for, so changes appear
// on the next popup.
void LTrayIcon::Show(const CJXString& tooltip, const BalloonMenu_t& items)
{
    m_items = items;
    SetTooltip(tooltip);
    Gtk()->iconSetVisible(m_icon, TRUE);
}

void LTrayIcon::SetTooltip(const CJXString& tooltip)
{
    m_tooltip = tooltip;
    const char* text = tooltip.GetUTF8Buffer();
    // A null or empty tooltip falls back to the same fixed text as the title, so the tooltip is
    // never blank.
    Gtk()->iconSetTooltipText(m_icon, text && *text ? text : "Kestrova Packhall");
}

// GTK's "activate" on the icon bypasses the menu and asks the handler for the Open action.
void LTrayIcon::OnActivate(GtkStatusIcon*, void* data)
{
    auto* self = static_cast<LTrayIcon*>(data);
    if (self->m_onMenu)
        self->m_onMenu(EBalloonAction_t::Open);
}

// Each popup builds a fresh menu from the stored tooltip and rows, destroying the previous one
// first.
void LTrayIcon::OnPopup(GtkStatusIcon*, unsigned, unsigned, void* data)
{
    auto* self = static_cast<LTrayIcon*>(data);
    const TrayFunctions& gtk = *Gtk();
    self->DropMenu();
    self->m_menu = gtk.menuNew();
    // gtk_menu_new returns a floating reference; sinking it makes m_menu own one, which DropMenu
    // releases.
    g_object_ref_sink(self->m_menu);
    auto* shell = reinterpret_cast<GtkMenuShell*>(self->m_menu);
    for (const SMenuRow& row : MenuRows(self->m_tooltip, self->m_items)) {
        GtkWidget* entry =
            row.kind == SMenuRow::Kind::Separator ? gtk.separatorNew() : gtk.menuItemNew(row.label.c_str());
        gtk.widgetSetSensitive(entry, row.enabled);
        if (row.kind == SMenuRow::Kind::Item) {
            // Stored as the action plus one because a widget without this data reads back as 0:
            // action 0 is stored as 1, and a missing key yields -1, which OnMenuItem ignores.
            g_object_set_data(G_OBJECT(entry), kActionKey, GINT_TO_POINTER(static_cast<int>(row.action) + 1));
            g_signal_connect(entry, "activate", G_CALLBACK(&LTrayIcon::OnMenuItem), self);
        }
        gtk.menuShellAppend(shell, entry);
    }
    gtk.widgetShowAll(self->m_menu);
    // At the pointer of the click that asked for the menu.
    gtk.menuPopupAtPointer(reinterpret_cast<GtkMenu*>(self->m_menu), nullptr);
}

void LTrayIcon::OnMenuItem(GtkWidget* entry, void* data)
{
    auto* self = static_cast<LTrayIcon*>(data);
    const int action = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(entry), kActionKey)) - 1;
    if (action >= 0 && self->m_onMenu)
        self->m_onMenu(static_cast<EBalloonAction_t>(action));
}

void LTrayIcon::DropMenu()
{
    if (!m_menu)
        return;
    // Destroying detaches the menu from GTK; the unref then drops the reference taken in OnPopup,
    // and the null marks that no menu exists.
    Gtk()->widgetDestroy(m_menu);
    g_object_unref(m_menu);
    m_menu = nullptr;
}

} // namespace Packhall
