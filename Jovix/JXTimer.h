#pragma once

// Timers that fire on the run loop of the thread that started them, so the
// handler runs on that thread between other run-loop work and needs no lock
// against it. CJXTimer calls a plain function; CJXTemplateTimer<T> calls a
// member function of an owner object.

#include <memory>

typedef struct _GSource GSource;

class IJXTimer {
public:
    virtual ~IJXTimer() = default;
    // Stops the timer if it runs, then schedules it to fire after
    // milliseconds, and then every milliseconds when repeat is set.
    // A repeating timer needs a positive period; with 0 or less it fires
    // once. False when it cannot be scheduled.
    virtual bool Start(int milliseconds, bool repeat) = 0;
    // Unschedules the timer; nothing when it is not running.
    virtual void Stop() = 0;
    // A pointer for the creator's use; the timer never dereferences it.
    virtual void SetDataPtr(void* data) = 0;
    virtual void* GetDataPtr() = 0;

    // A new stopped timer that calls handler with itself.
    static std::unique_ptr<IJXTimer> Create(void (*handler)(IJXTimer*), void* data);
    // A new stopped timer that calls (owner->*method) with itself; the owner
    // must outlive the timer.
    template <class T>
    static std::unique_ptr<IJXTimer> Create(T* owner, void (T::*method)(IJXTimer*), void* data);
};

class CJXTimer final : public IJXTimer {
public:
    typedef void (*Handler)(IJXTimer*);

    CJXTimer(Handler handler, void* data);
    ~CJXTimer() override;
    CJXTimer(const CJXTimer&) = delete;
    CJXTimer& operator=(const CJXTimer&) = delete;

    bool Start(int milliseconds, bool repeat) override;
    void Stop() override;
    void SetDataPtr(void* data) override { m_data = data; }
    void* GetDataPtr() override { return m_data; }

    // True while the timer is scheduled.
    bool IsRunning() const { return m_source != nullptr; }

private:
    static int OnFire(void* self);

    Handler m_handler;
    void* m_data;
    GSource* m_source = nullptr;
    bool m_repeat = false;
};

template <class T>
class CJXTemplateTimer : public IJXTimer {
public:
    typedef void (T::*Method)(IJXTimer*);

    CJXTemplateTimer(T* owner, Method method, void* data)
        : m_inner(IJXTimer::Create(&CJXTemplateTimer::JX_Timer_Handler, this)), m_owner(owner), m_method(method),
          m_data(data)
    {
    }
    ~CJXTemplateTimer() override
    {
        m_inner->Stop();
    }
    CJXTemplateTimer(const CJXTemplateTimer&) = delete;
    CJXTemplateTimer& operator=(const CJXTemplateTimer&) = delete;

    bool Start(int milliseconds, bool repeat) override { return m_inner->Start(milliseconds, repeat); }
    void Stop() override { m_inner->Stop(); }
    void SetDataPtr(void* data) override { m_data = data; }
    void* GetDataPtr() override { return m_data; }

    static void JX_Timer_Handler(IJXTimer* inner)
    {
        auto* self = static_cast<CJXTemplateTimer*>(static_cast<CJXTimer*>(inner)->GetDataPtr());
        T* owner = self->m_owner;
        const Method method = self->m_method;
        (owner->*method)(self);
    }

private:
    std::unique_ptr<IJXTimer> m_inner;
    T* m_owner;
    Method m_method;
    void* m_data;
};

template <class T>
std::unique_ptr<IJXTimer> IJXTimer::Create(T* owner, void (T::*method)(IJXTimer*), void* data)
{
    return std::unique_ptr<IJXTimer>(new CJXTemplateTimer<T>(owner, method, data));
}
