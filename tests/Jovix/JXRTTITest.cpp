// The type registry: kinds, sub-object addresses and look-up by name.
#include "Jovix/JXBroadcaster.h"
#include "Jovix/JXNotification.h"
#include "Jovix/JXRTTI.h"

#include <gtest/gtest.h>

namespace {

// A notification kind with a descriptor of its own, as collections declare them.
class CSampleNotification : public CJXNotification {
    // Gives this kind a descriptor of its own, so GetJXRTTIClass on an instance is expected to
    // answer CSampleNotification's descriptor and not the base's.
    JXRTTI_DECLARE_CLASS(CSampleNotification)
public:
    // Read back through AddressOf, this value shows that the address returned for the kind's own
    // descriptor is the whole object.
    int payload = 7;
};
// Names CJXNotification as the base of the descriptor; the name look-up test expects
// FromName("CSampleNotification") to find it.
JXRTTI_IMPLEMENT_CLASS(CSampleNotification, CJXNotification)

// A notification kind without a descriptor of its own.
class CPlainNotification : public CJXNotification {};

// Two descriptors whose names differ only in their last character.
const JXRTTIClass s_nameA("SampleClassNameA", JXRTTIObject::GetTypeID(), static_cast<const JXRTTIClass*>(nullptr));
// Both names share the first 15 characters "SampleClassName" and differ only in the 16th, so any
// comparison that stops short of the last character would mix them up.
const JXRTTIClass s_nameB("SampleClassNameB", JXRTTIObject::GetTypeID(), static_cast<const JXRTTIClass*>(nullptr));

// CJXResponder is a kind of CJXBroadcaster, so one responder object carries two registered bases
// for the kind and address checks.
class CSampleResponder : public CJXResponder {
public:
    bool OnNotify(const CJXBroadcaster*, CJXNotification*) override { return false; }
};

} // namespace

TEST(JXRTTI, KindsFollowTheBases)
{
    CJXNotificationMessage message(1, 2, 3);
    CSampleNotification sample;
    CPlainNotification plain;
    CSampleResponder responder;

    // Three cases: a library kind, a kind with its own descriptor and a kind without one; each
    // must be a kind of its base and of the root, and never of an unrelated class.
    for (const JXRTTIObject* object : std::initializer_list<const JXRTTIObject*>{&message, &sample, &plain}) {
        EXPECT_TRUE(object->IsKindOf(CJXNotification::GetTypeID()));
        EXPECT_TRUE(object->IsKindOf(JXRTTIObject::GetTypeID()));
        EXPECT_FALSE(object->IsKindOf(CJXBroadcaster::GetTypeID()));
        // A null descriptor is never matched, whatever the object.
        EXPECT_FALSE(object->IsKindOf(nullptr));
    }
    EXPECT_TRUE(message.IsKindOf(CJXNotificationMessage::GetTypeID()));
    // A sibling kind under the same base does not count as a base.
    EXPECT_FALSE(sample.IsKindOf(CJXNotificationMessage::GetTypeID()));
    EXPECT_EQ(sample.GetJXRTTIClass(), CSampleNotification::GetTypeID());
    // A class without its own descriptor reports the nearest base that has one.
    EXPECT_EQ(plain.GetJXRTTIClass(), CJXNotification::GetTypeID());
    EXPECT_TRUE(responder.IsKindOf(CJXBroadcaster::GetTypeID()));
    EXPECT_TRUE(responder.IsKindOf(CJXResponder::GetTypeID()));
    EXPECT_FALSE(responder.IsKindOf(CJXNotification::GetTypeID()));

    // IsDerivedFrom on descriptors holds in one direction only; the root derives from nothing,
    // null included.
    EXPECT_TRUE(CJXResponder::GetTypeID()->IsDerivedFrom(JXRTTIObject::GetTypeID()));
    EXPECT_FALSE(JXRTTIObject::GetTypeID()->IsDerivedFrom(CJXResponder::GetTypeID()));
    EXPECT_FALSE(JXRTTIObject::GetTypeID()->IsDerivedFrom(nullptr));
}

TEST(JXRTTI, AddressOfGivesTheSubObject)
{
    CSampleNotification sample;
    const CJXNotification* asNotification = &sample;
    // Asked through a base pointer, the most derived kind's descriptor gives back the address of
    // the whole object.
    EXPECT_EQ(asNotification->AddressOf(CSampleNotification::GetTypeID()), static_cast<const void*>(&sample));
    EXPECT_EQ(asNotification->AddressOf(CJXNotification::GetTypeID()), static_cast<const void*>(asNotification));
    // An unrelated kind gives nullptr rather than a reinterpreted address.
    EXPECT_EQ(asNotification->AddressOf(CJXBroadcaster::GetTypeID()), nullptr);
    EXPECT_EQ(asNotification->AddressOf(JXRTTIObject::GetTypeID()),
              static_cast<const void*>(static_cast<const JXRTTIObject*>(&sample)));
    // The payload read back through the kind's descriptor.
    const auto* back = static_cast<const CSampleNotification*>(asNotification->AddressOf(CSampleNotification::GetTypeID()));
    EXPECT_EQ(back->payload, 7);

    CSampleResponder responder;
    const JXRTTIObject* object = &responder;
    // Each base address is compared with what static_cast yields for that base, since a base
    // sub-object need not start where the object does.
    EXPECT_EQ(object->AddressOf(CJXBroadcaster::GetTypeID()),
              static_cast<const void*>(static_cast<const CJXBroadcaster*>(&responder)));
    EXPECT_EQ(object->AddressOf(CJXResponder::GetTypeID()),
              static_cast<const void*>(static_cast<const CJXResponder*>(&responder)));
    EXPECT_EQ(object->AddressOf(CJXNotification::GetTypeID()), nullptr);
}

TEST(JXRTTI, LookUpByNameComparesTheWholeName)
{
    EXPECT_EQ(JXRTTIClass::FromName("CJXBroadcaster"), CJXBroadcaster::GetTypeID());
    EXPECT_EQ(JXRTTIClass::FromName("CJXNotification"), CJXNotification::GetTypeID());
    EXPECT_EQ(JXRTTIClass::FromName("CSampleNotification"), CSampleNotification::GetTypeID());
    // Names that differ only in their last character are distinct classes.
    EXPECT_EQ(JXRTTIClass::FromName("SampleClassNameA"), &s_nameA);
    EXPECT_EQ(JXRTTIClass::FromName("SampleClassNameB"), &s_nameB);

    // "CJXBroadcaste" is one character short and "CJXBroadcasterX" one too long; with "C", "" and
    // nullptr, none may match a registered name.
    for (const char* unknown : std::initializer_list<const char*>{"SampleClassNameC", "CJXBroadcaste", "CJXBroadcasterX", "C", "", nullptr})
        EXPECT_EQ(JXRTTIClass::FromName(unknown), nullptr) << (unknown ? unknown : "(null)");
}

TEST(JXRTTI, RegistryKeys)
{
    RegisteredClasses& registry = RegisteredClasses::GetRegisteredClasses();
    // Null and empty names both map to key 0, which never resolves to a descriptor.
    EXPECT_EQ(RegisteredClasses::KeyOf(nullptr), 0ul);
    EXPECT_EQ(RegisteredClasses::KeyOf(""), 0ul);
    EXPECT_EQ(registry.GetJXRTTIClass(RegisteredClasses::KeyOf("CJXResponder")), CJXResponder::GetTypeID());
    EXPECT_EQ(registry.GetJXRTTIClass(0ul), nullptr);

    // Key 0 and a null name register nothing.
    registry.RegisterClass(0ul, &s_nameA);
    registry.RegisterClass(static_cast<const char*>(nullptr), &s_nameA);
    EXPECT_EQ(registry.GetJXRTTIClass(0ul), nullptr);
    // Neither refused registration replaced an entry: the neighbouring name still finds its own
    // descriptor.
    EXPECT_EQ(JXRTTIClass::FromName("SampleClassNameB"), &s_nameB);
}
