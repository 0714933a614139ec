// Where alerts go on Linux: a GTK message dialog, the recording presenter of
// the tests, or the system log.
//
// GTK is loaded only when a dialog is about to be shown (dlopen of
// libgtk-3.so.0): its header gives the types, nothing links it, so the
// programs that never show an alert start without its hundred libraries.
#include "Jovix/JXLog.h"
#include "Tools/PlatformSpecificFunctions/Alerts.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <type_traits>
#include <unistd.h>

namespace Packhall {

namespace {

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool IsMainThread()
{
    return ::getpid() == static_cast<pid_t>(::syscall(SYS_gettid));
}

// Keeps the calling thread's run loop turning until done() answers true.
template <class Done>
void TurnRunLoopUntil(Done done)
{
    GMainContext* context = g_main_context_ref_thread_default();
    // Wake up now and then even when nothing else happens, so conditions
    // outside the loop (a file) are seen.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    while (!done())
        g_main_context_iteration(context, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
    g_main_context_unref(context);
}

std::size_t ButtonNamed(const SAlert& alert, const std::string& name)
{
    for (std::size_t i = 0; i < alert.buttons.size(); ++i)
        if (JXUtf8(alert.buttons[i]) == name)
            return i;
    return 0;
}

std::string Escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '|': out += "\\|"; break;
        default: out += c;
        }
    }
    return out;
}

class LRecordingAlertPresenter : public IPHAlertPresenter {
public:
    std::size_t Present(const SAlert& alert) override
    {
        const std::string record = Env("PACKHALL_ALERT_RECORD");
        std::size_t answer = 0;
        if (Env("PACKHALL_ALERT_WAIT") == "1") {
            const std::string answerFile = record + ".answer";
            TurnRunLoopUntil([&] { return ::access(answerFile.c_str(), F_OK) == 0; });
            std::string name;
            if (FILE* f = std::fopen(answerFile.c_str(), "r")) {
                char buffer[256] = {};
                size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
                std::fclose(f);
                name.assign(buffer, n);
            }
            ::unlink(answerFile.c_str());
            answer = ButtonNamed(alert, name);
        } else {
            answer = ButtonNamed(alert, Env("PACKHALL_ALERT_ANSWER"));
        }

        std::string line = "title=" + Escape(JXUtf8(alert.title)) + "\tmessage=" + Escape(JXUtf8(alert.message))
            + "\tbuttons=";
        for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
            if (i)
                line += '|';
            line += Escape(JXUtf8(alert.buttons[i]));
        }
        line += "\tanswer=" + (alert.buttons.empty() ? std::string() : Escape(JXUtf8(alert.buttons[answer]))) + "\n";
        int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t written = ::write(fd, line.data(), line.size());
            (void)written;
            ::close(fd);
        }
        return answer;
    }
};

class LLoggedAlertPresenter : public IPHAlertPresenter {
public:
    std::size_t Present(const SAlert& alert) override
    {
        JXLog(EJXLogLevel::Notice, "alert without a display: %s: %s (answered %s)", JXUtf8(alert.title).c_str(),
                 JXUtf8(alert.message).c_str(), alert.buttons.empty() ? "" : JXUtf8(alert.buttons[0]).c_str());
        return 0;
    }
};

// The GTK functions the dialog needs, taken from the library once it is
// loaded.
struct GtkFunctions {
    decltype(&gtk_init_check) initCheck = nullptr;
    decltype(&gtk_message_dialog_new) messageDialogNew = nullptr;
    decltype(&gtk_message_dialog_format_secondary_text) formatSecondaryText = nullptr;
    decltype(&gtk_window_set_title) windowSetTitle = nullptr;
    decltype(&gtk_window_set_keep_above) windowSetKeepAbove = nullptr;
    decltype(&gtk_window_present) windowPresent = nullptr;
    decltype(&gtk_dialog_add_button) dialogAddButton = nullptr;
    decltype(&gtk_dialog_set_default_response) dialogSetDefaultResponse = nullptr;
    decltype(&gtk_button_set_use_underline) buttonSetUseUnderline = nullptr;
    decltype(&gtk_widget_show_all) widgetShowAll = nullptr;
    decltype(&gtk_widget_destroy) widgetDestroy = nullptr;
};

// Loads GTK on first use (main thread); null when the library or one of
// its functions is missing. The library stays loaded.
const GtkFunctions* Gtk()
{
    static const GtkFunctions* loaded = []() -> const GtkFunctions* {
        void* library = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* error = ::dlerror();
            JXLog(EJXLogLevel::Warning, "no GTK for alerts: %s", error ? error : "");
            return nullptr;
        }
        static GtkFunctions f;
        bool complete = true;
        auto bind = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
            complete = complete && function;
        };
        bind(f.initCheck, "gtk_init_check");
        bind(f.messageDialogNew, "gtk_message_dialog_new");
        bind(f.formatSecondaryText, "gtk_message_dialog_format_secondary_text");
        bind(f.windowSetTitle, "gtk_window_set_title");
        bind(f.windowSetKeepAbove, "gtk_window_set_keep_above");
        bind(f.windowPresent, "gtk_window_present");
        bind(f.dialogAddButton, "gtk_dialog_add_button");
        bind(f.dialogSetDefaultResponse, "gtk_dialog_set_default_response");
        bind(f.buttonSetUseUnderline, "gtk_button_set_use_underline");
        bind(f.widgetShowAll, "gtk_widget_show_all");
        bind(f.widgetDestroy, "gtk_widget_destroy");
        if (!complete)
            JXLog(EJXLogLevel::Warning, "no GTK for alerts: a function is missing");
        return complete ? &f : nullptr;
    }();
    return loaded;
}

// Only made once Gtk() answered. The widget casts are plain ones: GTK's
// checked cast macros would call into the library by name.
class LGtkAlertPresenter : public IPHAlertPresenter {
public:
    std::size_t Present(const SAlert& alert) override
    {
        const GtkFunctions& gtk = *Gtk();
        // "%s" keeps the texts plain: nothing the server sends is read as
        // markup or as a format.
        GtkWidget* dialog = gtk.messageDialogNew(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                                 JXUtf8(alert.title).c_str());
        auto* window = reinterpret_cast<GtkWindow*>(dialog);
        auto* box = reinterpret_cast<GtkDialog*>(dialog);
        gtk.formatSecondaryText(reinterpret_cast<GtkMessageDialog*>(dialog), "%s", JXUtf8(alert.message).c_str());
        gtk.windowSetTitle(window, "Kestrova Packhall");
        gtk.windowSetKeepAbove(window, TRUE);
        for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
            GtkWidget* button = gtk.dialogAddButton(box, JXUtf8(alert.buttons[i]).c_str(), static_cast<gint>(i));
            gtk.buttonSetUseUnderline(reinterpret_cast<GtkButton*>(button), FALSE);
        }
        gtk.dialogSetDefaultResponse(box, 0);

        struct State {
            gint response = GTK_RESPONSE_NONE;
            bool done = false;
        } state;
        g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                             auto* s = static_cast<State*>(data);
                             s->response = response;
                             s->done = true;
                         }),
                         &state);
        gtk.widgetShowAll(dialog);
        gtk.windowPresent(window);
        TurnRunLoopUntil([&] { return state.done; });
        gtk.widgetDestroy(dialog);

        // Closing the dialog without a button is the last button ("Cancel",
        // or the only "OK").
        if (state.response < 0 || static_cast<std::size_t>(state.response) >= alert.buttons.size())
            return alert.buttons.empty() ? 0 : alert.buttons.size() - 1;
        return static_cast<std::size_t>(state.response);
    }
};

bool HasDisplay()
{
    static std::once_flag once;
    static bool usable = false;
    if (!IsMainThread())
        return false;
    std::call_once(once, [] {
        if (Env("DISPLAY").empty() && Env("WAYLAND_DISPLAY").empty())
            return;
        const GtkFunctions* gtk = Gtk();
        usable = gtk && gtk->initCheck(nullptr, nullptr);
    });
    return usable;
}
} // namespace

IPHAlertPresenter& IPHAlertPresenter::GetInstance()
{
    static LRecordingAlertPresenter recording;
    static LLoggedAlertPresenter logged;
    static LGtkAlertPresenter gtk;
    if (!Env("PACKHALL_ALERT_RECORD").empty())
        return recording;
    if (HasDisplay())
        return gtk;
    return logged;
}

} // namespace Packhall
