/*
 * Makes the first bound created on a thread that thread's current one through a thread-local
 * pointer, which only that bound's destructor clears. EndWith keeps only the first failure and
 * server it is given.
 */
#include "Jovix/JXHttpRequest/JXHttpTimeBound.h"

namespace {

thread_local CJXHttpTimeBound* t_current = nullptr;

} // namespace

CJXHttpTimeBound::CJXHttpTimeBound(std::chrono::milliseconds limit)
    : m_end(limit.count() > 0 ? Clock::now() + limit : Clock::time_point::max())
{
    if (!t_current) {
        t_current = this;
        m_installed = true;
    }
}

CJXHttpTimeBound::~CJXHttpTimeBound()
{
    if (m_installed)
        t_current = nullptr;
}

CJXHttpTimeBound* CJXHttpTimeBound::Current()
{
    return t_current;
}

void CJXHttpTimeBound::EndWith(EJXTransferFailure failure, const std::string& server)
{
    if (m_ended)
        return;
    m_ended = true;
    m_failure = failure;
    m_server = server;
}
