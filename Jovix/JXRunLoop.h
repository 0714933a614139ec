#pragma once

// The run loop of one thread, over GLib. Timers, folder watches and posted
// tasks are sources on the thread's GMainContext and fire while the loop
// runs. The main thread's loop is GLib's global default context; any other
// thread gets a context of its own that becomes its thread-default context,
// so GTK, libnotify and other GLib users on that thread share the same loop.

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

class CJXRunLoop {
public:
    // The calling thread's run loop, created on first use and destroyed when
    // the thread ends.
    static CJXRunLoop* GetCurrent();
    // The main thread's run loop (the global default context); may be asked
    // for from any thread, e.g. to post work to the main thread.
    static CJXRunLoop* GetMain();
    static bool IsMainThread();

    GMainContext* GetContext() const { return m_context; }
    // True when the calling thread is the one this loop belongs to.
    bool IsCurrent() const;

    // Runs until Quit.
    void Run();
    // Runs until condition answers true (checked before the first wait and
    // after every dispatch), Quit, or timeoutMilliseconds have passed.
    // Answers whether condition became true. Without a condition, runs for
    // the whole time unless quit.
    bool RunUntil(const std::function<bool()>& condition, unsigned int timeoutMilliseconds);
    // Runs for the given time (or until Quit).
    void RunFor(unsigned int milliseconds) { RunUntil(nullptr, milliseconds); }
    // Dispatches what is ready without waiting; answers whether anything was
    // dispatched.
    bool RunPending();

    // Ends the innermost running Run or RunUntil of this loop; nothing when
    // the loop is not running. May be called from any thread.
    void Quit();
    // True while Run or RunUntil runs on this loop.
    bool IsRunning() const;

    // Runs task on this loop's thread at its next turn. Tasks run in the
    // order they were posted. May be called from any thread while the loop's
    // thread exists.
    void Post(std::function<void()> task);

    ~CJXRunLoop();
    CJXRunLoop(const CJXRunLoop&) = delete;
    CJXRunLoop& operator=(const CJXRunLoop&) = delete;

private:
    struct Level {
        GMainLoop* loop = nullptr; // null for RunUntil
        std::atomic<bool> quit{false};
    };

    class LevelScope;

    CJXRunLoop(GMainContext* context, bool pushed, unsigned long thread);
    bool Acquire();

    GMainContext* m_context;
    bool m_pushed;         // the context was pushed as thread-default by us
    unsigned long m_thread; // kernel id of the owning thread
    mutable std::mutex m_levelsLock;
    std::vector<Level*> m_levels;

    friend struct CJXRunLoopAccess;
};

// Turns a context that no run loop runs (a private one, made for one wait, so
// that no other source of the thread fires meanwhile) until done() answers
// true, checked before the first wait and after every dispatch, or
// timeoutMilliseconds have passed. Answers whether done() did.
bool JXTurnContextUntil(GMainContext* context, const std::function<bool()>& done, unsigned int timeoutMilliseconds);
