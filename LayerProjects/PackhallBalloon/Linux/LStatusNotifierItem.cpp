// The status item as the desktop's panel reads it over D-Bus: an
// org.kde.StatusNotifierItem object registered with the
// org.kde.StatusNotifierWatcher, and its menu as a com.canonical.dbusmenu
// object. The panel draws both; clicks come back as method calls on the main
// thread's loop, where the bus connection was made.

#include "Jovix/JXLog.h"
#include "LayerProjects/PackhallBalloon/Linux/LStatusItem.h"

#include <unistd.h>

namespace Packhall {

namespace {

// The item object's path; the Menu property points the host at kMenuPath, where the menu object is
// exported on the same connection.
const char kItemPath[] = "/StatusNotifierItem";
const char kItemInterface[] = "org.kde.StatusNotifierItem";
const char kMenuPath[] = "/MenuBar";
const char kMenuInterface[] = "com.canonical.dbusmenu";
const char kWatcher[] = "org.kde.StatusNotifierWatcher";
// kWatcher is the bus name watched, the call target and the interface of the registration call,
// all at once; kWatcherPath is the object that call goes to.
const char kWatcherPath[] = "/StatusNotifierWatcher";

// The constructor takes interfaces[0] as the item and interfaces[1] as the menu, so the two
// interface elements must keep this order.
const char kInterfacesXml[] =
    "<node>"
    "<interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "</method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/>"
    "</method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface>"
    "<interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg name='parentId' type='i' direction='in'/>"
    "<arg name='recursionDepth' type='i' direction='in'/><arg name='propertyNames' type='as' direction='in'/>"
    "<arg name='revision' type='u' direction='out'/><arg name='layout' type='(ia{sv}av)' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg name='ids' type='ai' direction='in'/>"
    "<arg name='propertyNames' type='as' direction='in'/>"
    "<arg name='properties' type='a(ia{sv})' direction='out'/></method>"
    "<method name='GetProperty'><arg name='id' type='i' direction='in'/><arg name='name' type='s' direction='in'/>"
    "<arg name='value' type='v' direction='out'/></method>"
    "<method name='Event'><arg name='id' type='i' direction='in'/><arg name='eventId' type='s' direction='in'/>"
    "<arg name='data' type='v' direction='in'/><arg name='timestamp' type='u' direction='in'/></method>"
    "<method name='EventGroup'><arg name='events' type='a(isvu)' direction='in'/>"
    "<arg name='idErrors' type='ai' direction='out'/></method>"
    "<method name='AboutToShow'><arg name='id' type='i' direction='in'/>"
    "<arg name='needUpdate' type='b' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg name='ids' type='ai' direction='in'/>"
    "<arg name='updatesNeeded' type='ai' direction='out'/><arg name='idErrors' type='ai' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg name='updatedProps' type='a(ia{sv})'/>"
    "<arg name='removedProps' type='a(ias)'/></signal>"
    "<signal name='LayoutUpdated'><arg name='revision' type='u'/><arg name='parent' type='i'/></signal>"
    "<signal name='ItemActivationRequested'><arg name='id' type='i'/><arg name='timestamp' type='u'/></signal>"
    "</interface>"
    "</node>";

// Parsed on first use and kept for the life of the process; the constructor indexes into the
// result, so the XML above must stay well formed.
GDBusNodeInfo* Interfaces()
{
    static GDBusNodeInfo* const info = g_dbus_node_info_new_for_xml(kInterfacesXml, nullptr);
    return info;
}

// The panel reads "_" in a menu label as the mark of an access key; the
// status line may hold any title, so its underscores are doubled.
std::string MenuLabel(const std::string& text)
{
    // Each underscore is copied twice, so "a_b" becomes "a__b" and the panel shows a single
    // underscore with no access key.
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_')
            label += '_';
    }
    return label;
}

// What the panel shows as the item's title when the tooltip is empty.
const char kProductName[] = "Kestrova Packhall";

// A new, empty a(iiay) array with a floating reference, so it can go straight into g_variant_new
// with "@" or be returned from a property handler.
GVariant* NoPixmaps()
{
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// Whether a property was asked for: an empty list asks for all.
bool Wanted(GVariant* names, const char* name)
{
    // A null list counts as empty, which is how Show asks Properties for every property of a row.
    if (!names || g_variant_n_children(names) == 0)
        return true;
    // g_variant_get_strv gives a new array whose strings point into the variant, so only the array
    // itself is freed.
    const gchar** list = g_variant_get_strv(names, nullptr);
    bool found = false;
    for (const gchar** n = list; *n && !found; ++n)
        found = g_strcmp0(*n, name) == 0;
    g_free(list);
    return found;
}

} // namespace

// Rows come out in display order: the status line (id 1) and a separator (id 2) only when the
// tooltip is not empty, then one Item row per control item with id 10 plus its action's value.
// Example: a non-empty tooltip and two items give four rows; an empty tooltip gives only the two
// item rows. Show compares these ids to choose between a full layout update and a property update.
std::vector<SMenuRow> MenuRows(const CJXString& tooltip, const BalloonMenu_t& items)
{
    std::vector<SMenuRow> rows;
    if (!tooltip.IsEmpty()) {
        // The status row is disabled and is not of kind Item, so Clicked never turns it into an
        // action.
        rows.push_back({1, SMenuRow::Kind::Status, JXUtf8(tooltip), false, EBalloonAction_t::Open});
        rows.push_back({2, SMenuRow::Kind::Separator, std::string(), true, EBalloonAction_t::Open});
    }
    // An item keeps its id while its title and state change (the pause
    // item), so the panel updates it in place.
    for (const SBalloonMenuItem& item : items)
        rows.push_back({10 + static_cast<int>(item.action), SMenuRow::Kind::Item, JXUtf8(item.title), item.enabled,
                        item.action});
    return rows;
}

// Registers both objects, takes a bus name, then watches for the watcher. If either registration
// fails it returns early: m_watch stays 0, so m_onHost is never called, and Emit drops every
// signal.
LStatusNotifierItem::LStatusNotifierItem(GDBusConnection* bus, std::string iconThemePath, MenuHandler onMenu,
                                         HostHandler onHost)
    : m_bus(bus), m_iconThemePath(std::move(iconThemePath)), m_onMenu(std::move(onMenu)),
      m_onHost(std::move(onHost)), m_cancel(g_cancellable_new())
{
    // The tables route calls to the static handlers, which find this instance through the `this`
    // given as user data at registration.
    static const GDBusInterfaceVTable itemTable = {&OnItemCall, &OnItemProperty, nullptr, {}};
    static const GDBusInterfaceVTable menuTable = {&OnMenuCall, &OnMenuProperty, nullptr, {}};
    GError* error = nullptr;
    // The menu is registered only after the item; if the menu fails, the item stays registered
    // with m_itemObject set, and the destructor unregisters it.
    m_itemObject = g_dbus_connection_register_object(m_bus, kItemPath, Interfaces()->interfaces[0], &itemTable,
                                                     this, nullptr, &error);
    if (m_itemObject)
        m_menuObject = g_dbus_connection_register_object(m_bus, kMenuPath, Interfaces()->interfaces[1], &menuTable,
                                                         this, nullptr, &error);
    if (!m_itemObject || !m_menuObject) {
        JXLog(EJXLogLevel::Warning, "the status item cannot be offered on the session bus: %s",
              error ? error->message : "");
        g_clear_error(&error);
        return;
    }

    // Hosts know an item by a name of its own on the bus; the connection's
    // unique name serves where that name cannot be had.
    const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    // A blocking call to the bus daemon. Example: process 1234 asks for
    // "org.kde.StatusNotifierItem-1234-1".
    GVariant* reply = g_dbus_connection_call_sync(
        m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    guint32 answer = 0;
    if (reply) {
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
    }
    // Any answer but primary owner, including a failed call that leaves answer at 0, falls back on
    // the connection's unique name.
    m_service = answer == 1 /* primary owner */ ? name : g_dbus_connection_get_unique_name(m_bus);

    // Registered with every host that appears: at start, and again after a
    // panel restarts.
    m_watch = g_bus_watch_name_on_connection(m_bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, &OnWatcherAppeared,
                                             &OnWatcherVanished, this, nullptr);
}

// The watch stops first, so no new registration call starts; pending ones are cancelled; the
// objects are unregistered last, so the handlers are not called with this object any more. The
// connection is kept, not owned, and is not closed here.
LStatusNotifierItem::~LStatusNotifierItem()
{
    if (m_watch)
        g_bus_unwatch_name(m_watch);
    // A cancelled registration call finishes with G_IO_ERROR_CANCELLED, which its completion logs
    // nothing for.
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
    if (m_menuObject)
        g_dbus_connection_unregister_object(m_bus, m_menuObject);
    if (m_itemObject)
        g_dbus_connection_unregister_object(m_bus, m_itemObject);
}

// Runs each time the watcher's name gets an owner; m_hostSeen keeps a later disappearance from
// being reported as a desktop without a host.
void LStatusNotifierItem::OnWatcherAppeared(GDBusConnection*, const char*, const char*, void* data)
{
    auto* self = static_cast<LStatusNotifierItem*>(data);
    self->m_hostSeen = true;
    // The registration is asynchronous and its completion gets no user data, touching only the
    // result; m_onHost(true) below is called without waiting for the host's answer.
    g_dbus_connection_call(
        self->m_bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
        g_variant_new("(s)", self->m_service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, self->m_cancel,
        [](GObject* bus, GAsyncResult* result, gpointer) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
            if (reply)
                g_variant_unref(reply);
            else if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
                JXLog(EJXLogLevel::Warning, "the status-item host did not take the item: %s", error->message);
            g_clear_error(&error);
        },
        nullptr);
    if (self->m_onHost)
        self->m_onHost(true);
}

// Example: no watcher at start, so the watch reports it gone once; m_toldNoHost is set and the
// backend gets false (and makes its tray icon). After a host has been seen, a panel restart's
// disappearance returns early here and no tray icon is made.
void LStatusNotifierItem::OnWatcherVanished(GDBusConnection*, const char*, void* data)
{
    // A host that goes away (a panel restarting) is waited for; only a
    // desktop that had none from the start is told about.
    auto* self = static_cast<LStatusNotifierItem*>(data);
    if (self->m_hostSeen || self->m_toldNoHost)
        return;
    self->m_toldNoHost = true;
    if (self->m_onHost)
        self->m_onHost(false);
}

// An unchanged tooltip sends nothing; a change sends both signals, since Title and ToolTip are
// both read from m_tooltip. The signals carry no values: hosts read the properties again.
void LStatusNotifierItem::SetTooltip(const CJXString& tooltip)
{
    if (tooltip == m_tooltip)
        return;
    m_tooltip = tooltip;
    Emit(kItemPath, kItemInterface, "NewTitle", nullptr);
    Emit(kItemPath, kItemInterface, "NewToolTip", nullptr);
}

// Row ids are compared position by position. A different count or a moved id replaces the rows,
// raises the revision and emits LayoutUpdated for the root, so hosts fetch the layout again; for
// example, the tooltip becoming empty drops rows 1 and 2. With the same ids, only rows whose label
// or enabled state changed are sent, such as a retitled pause item or a new status line.
void LStatusNotifierItem::Show(const CJXString& tooltip, const BalloonMenu_t& items)
{
    SetTooltip(tooltip);
    std::vector<SMenuRow> rows = MenuRows(tooltip, items);
    bool sameRows = rows.size() == m_rows.size();
    for (size_t i = 0; sameRows && i < rows.size(); ++i)
        sameRows = rows[i].id == m_rows[i].id;
    if (!sameRows) {
        m_rows = std::move(rows);
        ++m_revision;
        // GetLayout answers with m_revision, so it has to grow with every layout change for hosts
        // to see a new one.
        Emit(kMenuPath, kMenuInterface, "LayoutUpdated", g_variant_new("(ui)", m_revision, 0));
        return;
    }
    GVariantBuilder updated;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    bool changed = false;
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].label != m_rows[i].label || rows[i].enabled != m_rows[i].enabled) {
            m_rows[i] = rows[i];
            // Properties with null names gives every property of the row, as a floating value that
            // the builder takes.
            g_variant_builder_add_value(&updated, g_variant_new("(i@a{sv})", rows[i].id,
                                                                Properties(rows[i].id, nullptr)));
            changed = true;
        }
    // removedProps is always empty: rows change their values but never lose a property. With
    // nothing changed, no signal goes out and the builder is cleared to free it.
    if (changed)
        Emit(kMenuPath, kMenuInterface, "ItemsPropertiesUpdated",
             g_variant_new("(a(ia{sv})@a(ias))", &updated,
                           g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
    else
        g_variant_builder_clear(&updated);
}

// A null destination broadcasts the signal. When the objects are not registered, floating
// parameters are sunk and released so they are not leaked.
void LStatusNotifierItem::Emit(const char* path, const char* interface, const char* signal, GVariant* parameters)
{
    if (m_itemObject && m_menuObject)
        g_dbus_connection_emit_signal(m_bus, nullptr, path, interface, signal, parameters, nullptr);
    else if (parameters)
        g_variant_unref(g_variant_ref_sink(parameters));
}

// Every item method is answered with an empty reply first, which fits them all because none has
// out arguments; only Activate then does something.
void LStatusNotifierItem::OnItemCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                     GVariant*, GDBusMethodInvocation* invocation, void* data)
{
    auto* self = static_cast<LStatusNotifierItem*>(data);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // A click on the icon opens the window; the panel shows the menu itself
    // (ContextMenu), and a middle click or scroll does nothing.
    if (g_strcmp0(method, "Activate") == 0 && self->m_onMenu)
        self->m_onMenu(EBalloonAction_t::Open);
}

// Every value returned is a new floating one for GDBus to take.
GVariant* LStatusNotifierItem::OnItemProperty(GDBusConnection*, const char*, const char*, const char*,
                                              const char* name, GError**, void* data)
{
    auto* self = static_cast<LStatusNotifierItem*>(data);
    const std::string property = name;
    if (property == "Category")
        return g_variant_new_string("ApplicationStatus");
    if (property == "Id")
        return g_variant_new_string("kestrova-packhall");
    if (property == "Title") {
        // Some hosts show the title alone on hover.
        const std::string title = JXUtf8(self->m_tooltip);
        // An empty tooltip gives the product name instead of an empty title.
        return g_variant_new_string(title.empty() ? kProductName : title.c_str());
    }
    if (property == "Status")
        return g_variant_new_string("Active");
    if (property == "WindowId")
        return g_variant_new_int32(0);
    if (property == "IconName")
        return g_variant_new_string("Packhall-16");
    if (property == "IconThemePath")
        return g_variant_new_string(self->m_iconThemePath.c_str());
    if (property == "ToolTip") {
        // The first line heads the tooltip, the status lines follow.
        const std::string text = JXUtf8(self->m_tooltip);
        // Example: "Packhall\n2 updates" gives head "Packhall" and body "2 updates"; a tooltip
        // without a newline becomes the head whole, with an empty body.
        const size_t end = text.find('\n');
        const std::string head = text.empty() ? kProductName : text.substr(0, end);
        const std::string body = end == std::string::npos ? std::string() : text.substr(end + 1);
        return g_variant_new("(s@a(iiay)ss)", "", NoPixmaps(), head.c_str(), body.c_str());
    }
    if (property == "ItemIsMenu")
        return g_variant_new_boolean(FALSE);
    if (property == "Menu")
        return g_variant_new_object_path(kMenuPath);
    if (property == "IconPixmap" || property == "OverlayIconPixmap" || property == "AttentionIconPixmap")
        return NoPixmaps();
    // The item properties left unnamed above (OverlayIconName, AttentionIconName,
    // AttentionMovieName) are all of type s, so one empty string fits each.
    return g_variant_new_string(""); // no overlay or attention icon, no movie
}

GVariant* LStatusNotifierItem::OnMenuProperty(GDBusConnection*, const char*, const char*, const char*,
                                              const char* name, GError**, void*)
{
    const std::string property = name;
    if (property == "Version")
        return g_variant_new_uint32(3);
    if (property == "TextDirection")
        return g_variant_new_string("ltr");
    if (property == "Status")
        return g_variant_new_string("normal");
    // The only declared menu property not named above is IconThemePath, of type as, answered with
    // an empty list.
    return g_variant_new_strv(nullptr, 0); // IconThemePath: the item's own
}

void LStatusNotifierItem::OnMenuCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                     GVariant* parameters, GDBusMethodInvocation* invocation, void* data)
{
    static_cast<LStatusNotifierItem*>(data)->MenuCall(method, parameters, invocation);
}

// A linear search over a few rows; the pointer returned points into m_rows and holds only until
// Show replaces the rows.
const SMenuRow* LStatusNotifierItem::Row(int id) const
{
    for (const SMenuRow& row : m_rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Builds the a{sv} of one id, filtered by Wanted: the root (id 0) gets only children-display, a
// separator gets type and visible, other rows get label, enabled and visible, and an unknown id
// gets an empty dictionary. The result is floating.
GVariant* LStatusNotifierItem::Properties(int id, GVariant* names) const
{
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    // The helper takes a plain function pointer, which each lambda below converts to because none
    // captures anything.
    const auto add = [&](const char* name, GVariant* (*make)(const SMenuRow&), const SMenuRow& row) {
        if (Wanted(names, name))
            g_variant_builder_add(&properties, "{sv}", name, make(row));
    };
    if (id == 0) {
        if (Wanted(names, "children-display"))
            g_variant_builder_add(&properties, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else if (const SMenuRow* row = Row(id)) {
        if (row->kind == SMenuRow::Kind::Separator) {
            add("type", [](const SMenuRow&) { return g_variant_new_string("separator"); }, *row);
        } else {
            add("label", [](const SMenuRow& r) { return g_variant_new_string(MenuLabel(r.label).c_str()); }, *row);
            add("enabled", [](const SMenuRow& r) { return g_variant_new_boolean(r.enabled); }, *row);
        }
        add("visible", [](const SMenuRow&) { return g_variant_new_boolean(TRUE); }, *row);
    }
    return g_variant_builder_end(&properties);
}

// Only the root lists children, and only for a depth that is not 0, so a negative depth counts as
// unlimited; each row is laid out with depth 0 and no children. Example: GetLayout(0, -1, [])
// gives the root and one child per row.
GVariant* LStatusNotifierItem::Layout(int id, int depth, GVariant* names) const
{
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    // The rows are the menu's children and have none of their own.
    if (id == 0 && depth != 0)
        for (const SMenuRow& row : m_rows)
            g_variant_builder_add(&children, "v", Layout(row.id, 0, names));
    return g_variant_new("(i@a{sv}av)", id, Properties(id, names), &children);
}

// Only a "clicked" event on an enabled Item row gives an action; other events, status rows,
// separators and unknown ids give false.
bool LStatusNotifierItem::Clicked(int id, const std::string& event, EBalloonAction_t& action) const
{
    const SMenuRow* row = Row(id);
    if (event != "clicked" || !row || row->kind != SMenuRow::Kind::Item || !row->enabled)
        return false;
    action = row->action;
    return true;
}

// Each branch below answers the invocation exactly once, with a value or an InvalidArgs error for
// an id that is neither 0 nor a row.
void LStatusNotifierItem::MenuCall(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation)
{
    const auto unknown = [&](int id) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", id);
    };
    if (method == "GetLayout") {
        gint32 parent = 0, depth = 0;
        GVariant* names = nullptr;
        // names is taken with "@as", which gives this code its own reference, released after the
        // answer is built.
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        // A parent that is a row is answered with that row alone, since rows have no children.
        if (parent != 0 && !Row(parent))
            unknown(parent);
        else
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", m_revision, Layout(parent, depth, names)));
        g_variant_unref(names);
    } else if (method == "GetGroupProperties") {
        GVariant* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(@ai@as)", &ids, &names);
        GVariantBuilder found;
        g_variant_builder_init(&found, G_VARIANT_TYPE("a(ia{sv})"));
        gsize count = 0;
        // The fixed array points into ids, so it is copied into list before ids is released; ids
        // that are not rows are skipped without an error.
        const gint32* wanted = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        std::vector<int> list(wanted, wanted + count);
        // No ids: every item.
        if (list.empty())
            for (const SMenuRow& row : m_rows)
                list.push_back(row.id);
        for (int id : list)
            if (id == 0 || Row(id))
                g_variant_builder_add(&found, "(i@a{sv})", id, Properties(id, names));
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &found));
        g_variant_unref(ids);
        g_variant_unref(names);
    } else if (method == "GetProperty") {
        gint32 id = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &name);
        // A one-name list, sunk so it can be released below, filters Properties to the single
        // property asked for.
        GVariant* names = g_variant_new_strv(&name, 1);
        g_variant_ref_sink(names);
        // Example: GetProperty(1, "label") on the status row finds its label; asking "type" of it
        // finds nothing and is answered with an error, since only separators carry a type.
        GVariant* properties = (id == 0 || Row(id)) ? Properties(id, names) : nullptr;
        GVariant* value = properties ? g_variant_lookup_value(properties, name, nullptr) : nullptr;
        if (value)
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        else
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                  "no property %s of menu item %d", name, id);
        if (value)
            g_variant_unref(value);
        if (properties)
            g_variant_unref(g_variant_ref_sink(properties));
        g_variant_unref(names);
    } else if (method == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        // The event's data and timestamp are skipped by passing null for them.
        g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
        EBalloonAction_t action{};
        // The click is worked out before the reply, but its action runs only after the reply has
        // gone.
        const bool clicked = Clicked(id, event, action);
        if (id != 0 && !Row(id))
            unknown(id);
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
        // Answered first: the action may take its time (a dialog) or end
        // the agent.
        if (clicked && m_onMenu)
            m_onMenu(action);
    } else if (method == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        std::vector<EBalloonAction_t> actions;
        gint32 id = 0;
        const gchar* event = nullptr;
        // Unknown ids go into idErrors; clicks on known rows are collected and run only after the
        // reply.
        while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
            EBalloonAction_t action{};
            if (id != 0 && !Row(id))
                g_variant_builder_add(&errors, "i", id);
            else if (Clicked(id, event, action))
                actions.push_back(action);
        }
        g_variant_iter_free(events);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        // Actions run in the order the events came in.
        for (EBalloonAction_t action : actions)
            if (m_onMenu)
                m_onMenu(action);
    } else if (method == "AboutToShow") {
        // The menu is kept up to date as the state changes: nothing to
        // fetch before it opens.
        gint32 id = 0;
        // A known id or the root is answered with false: no update needed.
        g_variant_get(parameters, "(i)", &id);
        if (id != 0 && !Row(id))
            unknown(id);
        else
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (method == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai)", &ids);
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 id = 0;
        // Unknown ids are reported; updatesNeeded is always an empty array, since the menu is kept
        // up to date as the state changes.
        while (g_variant_iter_next(ids, "i", &id))
            if (id != 0 && !Row(id))
                g_variant_builder_add(&errors, "i", id);
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aiai)", g_variant_new_array(
                                                                            G_VARIANT_TYPE_INT32, nullptr, 0),
                                                                        &errors));
    }
}

} // namespace Packhall
