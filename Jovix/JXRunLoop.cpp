#include "Jovix/JXRunLoop.h"
#include "Jovix/JXLog.h"

#include <glib.h>
#include <memory>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

unsigned long CurrentThreadId()
{
    return static_cast<unsigned long>(syscall(SYS_gettid));
}

gboolean RunPostedTask(gpointer data)
{
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void DeletePostedTask(gpointer data)
{
    delete static_cast<std::function<void()>*>(data);
}

gboolean SetFlag(gpointer data)
{
    *static_cast<bool*>(data) = true;
    return G_SOURCE_REMOVE;
}

} // namespace

struct CJXRunLoopAccess {
    static CJXRunLoop* Make(GMainContext* context, bool pushed, unsigned long thread)
    {
        return new CJXRunLoop(context, pushed, thread);
    }
};

CJXRunLoop::CJXRunLoop(GMainContext* context, bool pushed, unsigned long thread)
    : m_context(context), m_pushed(pushed), m_thread(thread)
{
}

CJXRunLoop::~CJXRunLoop()
{
    if (m_pushed)
        g_main_context_pop_thread_default(m_context);
    g_main_context_unref(m_context);
}

bool CJXRunLoop::IsMainThread()
{
    return CurrentThreadId() == static_cast<unsigned long>(getpid());
}

CJXRunLoop* CJXRunLoop::GetMain()
{
    // Never destroyed: the default context lives as long as the process, and
    // other threads may still post to it while static objects go away.
    static CJXRunLoop* mainLoop = CJXRunLoopAccess::Make(
        g_main_context_ref(g_main_context_default()), false, static_cast<unsigned long>(getpid()));
    return mainLoop;
}

CJXRunLoop* CJXRunLoop::GetCurrent()
{
    if (IsMainThread())
        return GetMain();
    thread_local std::unique_ptr<CJXRunLoop> threadLoop;
    if (!threadLoop) {
        // A thread that already has a thread-default context (set up by
        // other GLib code) keeps it; otherwise it gets a new one.
        if (GMainContext* existing = g_main_context_get_thread_default()) {
            threadLoop.reset(CJXRunLoopAccess::Make(g_main_context_ref(existing), false, CurrentThreadId()));
        } else {
            GMainContext* context = g_main_context_new();
            g_main_context_push_thread_default(context);
            threadLoop.reset(CJXRunLoopAccess::Make(context, true, CurrentThreadId()));
        }
    }
    return threadLoop.get();
}

bool CJXRunLoop::IsCurrent() const
{
    return CurrentThreadId() == m_thread;
}

// One running level of a loop: pushed on the level list and holding the
// context while it lives, popped and released on every way out, also when a
// callback or a condition throws.
class CJXRunLoop::LevelScope {
public:
    LevelScope(CJXRunLoop& loop, Level& level) : m_loop(loop)
    {
        std::lock_guard<std::mutex> lock(m_loop.m_levelsLock);
        m_loop.m_levels.push_back(&level);
    }
    ~LevelScope()
    {
        {
            std::lock_guard<std::mutex> lock(m_loop.m_levelsLock);
            m_loop.m_levels.pop_back();
        }
        g_main_context_release(m_loop.m_context);
    }
    LevelScope(const LevelScope&) = delete;
    LevelScope& operator=(const LevelScope&) = delete;

private:
    CJXRunLoop& m_loop;
};

namespace {

// Destroys and drops a source on every way out.
struct SourceScope {
    GSource* source;
    ~SourceScope()
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

struct MainLoopScope {
    GMainLoop* loop;
    ~MainLoopScope() { g_main_loop_unref(loop); }
};

} // namespace

bool CJXRunLoop::Acquire()
{
    if (g_main_context_acquire(m_context))
        return true;
    JXLog(EJXLogLevel::Error, "run loop: the context belongs to another thread; not running it");
    return false;
}

void CJXRunLoop::Run()
{
    if (!Acquire())
        return;
    Level level;
    level.loop = g_main_loop_new(m_context, FALSE);
    MainLoopScope mainLoop{level.loop};
    LevelScope scope(*this, level);
    // A Quit from another thread between here and the start of the GLib loop
    // would be forgotten by g_main_loop_run; this first check, run inside the
    // loop, picks it up.
    GSource* check = g_idle_source_new();
    g_source_set_priority(check, G_PRIORITY_HIGH);
    g_source_set_callback(
        check,
        [](gpointer data) -> gboolean {
            auto* lvl = static_cast<Level*>(data);
            if (lvl->quit)
                g_main_loop_quit(lvl->loop);
            return G_SOURCE_REMOVE;
        },
        &level, nullptr);
    g_source_attach(check, m_context);
    SourceScope checkScope{check};
    g_main_loop_run(level.loop);
}

bool CJXRunLoop::RunUntil(const std::function<bool()>& condition, unsigned int timeoutMilliseconds)
{
    if (condition && condition())
        return true;
    if (!Acquire())
        return false;
    Level level;
    LevelScope scope(*this, level);
    bool expired = false;
    GSource* deadline = g_timeout_source_new(timeoutMilliseconds);
    g_source_set_callback(deadline, SetFlag, &expired, nullptr);
    g_source_attach(deadline, m_context);
    SourceScope deadlineScope{deadline};
    while (!expired && !level.quit) {
        g_main_context_iteration(m_context, TRUE);
        if (condition && condition())
            return true;
    }
    return false;
}

bool CJXRunLoop::RunPending()
{
    if (!Acquire())
        return false;
    bool any = false;
    while (g_main_context_iteration(m_context, FALSE))
        any = true;
    g_main_context_release(m_context);
    return any;
}

void CJXRunLoop::Quit()
{
    std::lock_guard<std::mutex> lock(m_levelsLock);
    if (m_levels.empty())
        return;
    Level* level = m_levels.back();
    level->quit = true;
    if (level->loop)
        g_main_loop_quit(level->loop);
    g_main_context_wakeup(m_context);
}

bool CJXRunLoop::IsRunning() const
{
    std::lock_guard<std::mutex> lock(m_levelsLock);
    return !m_levels.empty();
}

void CJXRunLoop::Post(std::function<void()> task)
{
    if (!task)
        return;
    // The task may end the loop's thread before this call returns, and the
    // thread's end drops its loop and context: the context is held here
    // until the source is let go (the last reference to a source that ran
    // locks its context).
    GMainContext* context = g_main_context_ref(m_context);
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, RunPostedTask, new std::function<void()>(std::move(task)), DeletePostedTask);
    g_source_attach(source, context);
    g_source_unref(source);
    g_main_context_unref(context);
}

bool JXTurnContextUntil(GMainContext* context, const std::function<bool()>& done, unsigned int timeoutMilliseconds)
{
    bool expired = false;
    GSource* deadline = g_timeout_source_new(timeoutMilliseconds);
    g_source_set_callback(deadline, SetFlag, &expired, nullptr);
    g_source_attach(deadline, context);
    bool answered = false;
    while (!(answered = done()) && !expired)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(deadline);
    g_source_unref(deadline);
    return answered;
}
