#pragma once

// Notification objects handed from a broadcaster to its listeners. Kinds are
// classes derived from CJXNotification and are told apart with the type
// registry (IsKindOf, AddressOf). The sender owns the object; it is valid
// only while NotifyAll runs.

#include "Jovix/JXRTTI.h"

class CJXNotification : public virtual JXRTTIObject {
    JXRTTI_DECLARE_CLASS(CJXNotification)
public:
    CJXNotification() = default;
    ~CJXNotification() override = default;
};

// A general-purpose notification carrying three values.
class CJXNotificationMessage : public CJXNotification {
    JXRTTI_DECLARE_CLASS(CJXNotificationMessage)
public:
    CJXNotificationMessage(unsigned long value1, unsigned long value2, unsigned long value3)
        : m_value1(value1), m_value2(value2), m_value3(value3)
    {
    }

    unsigned long GetValue1() const { return m_value1; }
    unsigned long GetValue2() const { return m_value2; }
    unsigned long GetValue3() const { return m_value3; }

private:
    unsigned long m_value1;
    unsigned long m_value2;
    unsigned long m_value3;
};
