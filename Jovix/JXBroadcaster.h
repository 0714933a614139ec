#pragma once

// Synchronous observers: a broadcaster delivers a notification to each of its
// listeners by calling OnNotify in the caller's thread before NotifyAll
// returns. Both sides know each other, so destroying either side unlinks it
// from the other. No locks: one broadcaster and its listeners are used by one
// thread at a time.

#include "Jovix/JXNotification.h"
#include "Jovix/JXRTTI.h"

#include <set>

class CJXListener;

class CJXBroadcaster : public virtual JXRTTIObject {
    JXRTTI_DECLARE_CLASS(CJXBroadcaster)
public:
    CJXBroadcaster() = default;
    // A copy starts with no listeners: registrations belong to one object.
    CJXBroadcaster(const CJXBroadcaster&) : JXRTTIObject() {}
    CJXBroadcaster& operator=(const CJXBroadcaster&) { return *this; }
    // Unlinks every listener; none is told.
    ~CJXBroadcaster() override;

    // False for null or an already registered listener.
    virtual bool AddListener(CJXListener* listener);
    // False for null or a listener that is not registered. A listener removed
    // while a delivery runs is not called again by that delivery, nor by any
    // delivery it is nested in.
    virtual bool RemoveListener(CJXListener* listener);
    virtual bool HasListener(const CJXListener* listener) const;
    // Calls OnNotify of every registered, enabled listener in ascending order
    // of their addresses; true when at least one answered true.
    virtual bool NotifyAll(CJXNotification* notification) const;

    // One-sided set changes, for the two classes themselves.
    bool AddListenerIn(CJXListener* listener);
    bool RemoveListenerIn(CJXListener* listener);

private:
    std::set<CJXListener*> m_listeners;
    // Listeners removed since the outermost running delivery started.
    mutable std::set<CJXListener*> m_removedDuringDelivery;
    // Number of NotifyAll calls running on this broadcaster (nested
    // deliveries start from inside OnNotify).
    mutable int m_deliveryDepth = 0;
};

class CJXListener {
public:
    CJXListener() = default;
    // A copy starts registered with nothing.
    CJXListener(const CJXListener& other) : m_enabled(other.m_enabled) {}
    CJXListener& operator=(const CJXListener&) { return *this; }
    // Removes itself from every broadcaster it is registered with, so that a
    // delivery in progress skips it.
    virtual ~CJXListener();

    virtual bool OnNotify(const CJXBroadcaster* sender, CJXNotification* notification) = 0;

    // Only enabled listeners receive notifications; a listener starts enabled.
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }

    bool IsRegisteredWith(const CJXBroadcaster* broadcaster) const;

    // One-sided set changes, for the two classes themselves.
    bool AddBroadcasterIn(CJXBroadcaster* broadcaster);
    bool RemoveBroadcasterIn(CJXBroadcaster* broadcaster);

private:
    std::set<CJXBroadcaster*> m_broadcasters;
    bool m_enabled = true;
};

// Both a broadcaster and a listener.
class CJXResponder : public CJXBroadcaster, public CJXListener {
    JXRTTI_DECLARE_CLASS(CJXResponder)
public:
    CJXResponder() = default;
    ~CJXResponder() override;
};
