#include "Jovix/JXTimer.h"

#include "Jovix/JXRunLoop.h"

#include <glib.h>

std::unique_ptr<IJXTimer> IJXTimer::Create(void (*handler)(IJXTimer*), void* data)
{
    return std::unique_ptr<IJXTimer>(new CJXTimer(handler, data));
}

CJXTimer::CJXTimer(Handler handler, void* data)
    : m_handler(handler), m_data(data)
{
}

CJXTimer::~CJXTimer()
{
    Stop();
}

bool CJXTimer::Start(int milliseconds, bool repeat)
{
    Stop();
    if (milliseconds < 0)
        milliseconds = 0;
    // A repeating timer with no period would fire without pause.
    m_repeat = repeat && milliseconds > 0;
    GSource* source = g_timeout_source_new(static_cast<guint>(milliseconds));
    if (!source)
        return false;
    g_source_set_callback(source, &CJXTimer::OnFire, this, nullptr);
    g_source_attach(source, CJXRunLoop::GetCurrent()->GetContext());
    m_source = source;
    return true;
}

void CJXTimer::Stop()
{
    if (!m_source)
        return;
    GSource* source = m_source;
    m_source = nullptr;
    g_source_destroy(source);
    g_source_unref(source);
}

int CJXTimer::OnFire(void* data)
{
    auto* self = static_cast<CJXTimer*>(data);
    if (!self->m_repeat) {
        // A one-shot timer is no longer scheduled once it fires; the handler
        // may start it again.
        self->Stop();
    }
    const bool repeat = self->m_repeat;
    if (self->m_handler)
        self->m_handler(self); // may stop, restart or delete the timer
    return repeat ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}
