/*
 * Keeps a two-way link between broadcasters and listeners: each side holds a set of pointers to
 * the other. The public add and remove calls update both sets, while the one-sided In calls change
 * only one, so either destructor can unlink without calling back into itself. NotifyAll walks a
 * copy of the listener set and skips any listener removed meanwhile, tracked by a depth count and
 * a removed set that only the outermost delivery clears.
 */
#include "Jovix/JXBroadcaster.h"

#include <vector>

JXRTTI_IMPLEMENT_CLASS(CJXNotification, JXRTTIObject)
JXRTTI_IMPLEMENT_CLASS(CJXNotificationMessage, CJXNotification)
JXRTTI_IMPLEMENT_CLASS(CJXBroadcaster, JXRTTIObject)
JXRTTI_IMPLEMENT_CLASS(CJXResponder, CJXBroadcaster)

CJXBroadcaster::~CJXBroadcaster()
{
    // The set is moved out before the loop, so m_listeners is already empty while each listener
    // drops its link, and only the one-sided removal reaches the listener.
    std::set<CJXListener*> listeners;
    listeners.swap(m_listeners);
    for (CJXListener* listener : listeners)
        listener->RemoveBroadcasterIn(this);
}

bool CJXBroadcaster::AddListener(CJXListener* listener)
{
    // Registers here first; only a newly added listener is told, so a duplicate leaves both sets
    // as they were.
    if (!listener || !AddListenerIn(listener))
        return false;
    listener->AddBroadcasterIn(this);
    return true;
}

bool CJXBroadcaster::RemoveListener(CJXListener* listener)
{
    if (!listener || !RemoveListenerIn(listener))
        return false;
    listener->RemoveBroadcasterIn(this);
    // Recorded only while a NotifyAll runs; a listener removed and added again before the
    // outermost delivery ends stays skipped until it ends.
    if (m_deliveryDepth > 0)
        m_removedDuringDelivery.insert(listener);
    return true;
}

bool CJXBroadcaster::HasListener(const CJXListener* listener) const
{
    return m_listeners.count(const_cast<CJXListener*>(listener)) != 0;
}

bool CJXBroadcaster::NotifyAll(CJXNotification* notification) const
{
    ++m_deliveryDepth;
    // A snapshot, because OnNotify may add or remove listeners and so change the set being walked;
    // listeners added meanwhile are not called by this delivery.
    const std::vector<CJXListener*> listeners(m_listeners.begin(), m_listeners.end());
    bool answered = false;
    for (CJXListener* listener : listeners) {
        if (m_removedDuringDelivery.count(listener) != 0)
            continue;
        if (!listener->IsEnabled())
            continue;
        if (listener->OnNotify(this, notification))
            answered = true;
    }
    // The removed set stays in force until the outermost delivery ends, so
    // an outer delivery never calls a listener that an inner one saw removed
    // (it may have been destroyed).
    if (--m_deliveryDepth == 0)
        m_removedDuringDelivery.clear();
    return answered;
}

bool CJXBroadcaster::AddListenerIn(CJXListener* listener)
{
    return listener && m_listeners.insert(listener).second;
}

bool CJXBroadcaster::RemoveListenerIn(CJXListener* listener)
{
    return listener && m_listeners.erase(listener) != 0;
}

CJXListener::~CJXListener()
{
    while (!m_broadcasters.empty()) {
        CJXBroadcaster* broadcaster = *m_broadcasters.begin();
        m_broadcasters.erase(m_broadcasters.begin());
        broadcaster->RemoveListener(this);
    }
}

bool CJXListener::IsRegisteredWith(const CJXBroadcaster* broadcaster) const
{
    return m_broadcasters.count(const_cast<CJXBroadcaster*>(broadcaster)) != 0;
}

bool CJXListener::AddBroadcasterIn(CJXBroadcaster* broadcaster)
{
    return broadcaster && m_broadcasters.insert(broadcaster).second;
}

bool CJXListener::RemoveBroadcasterIn(CJXBroadcaster* broadcaster)
{
    return broadcaster && m_broadcasters.erase(broadcaster) != 0;
}

// The bases are destroyed in reverse order of declaration: the listener part
// unlinks first, then the broadcaster part.
CJXResponder::~CJXResponder() = default;
