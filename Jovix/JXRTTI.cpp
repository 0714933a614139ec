/*
 * Each descriptor registers itself under a hash of its name during static initialization. Kind
 * checks walk the base lists recursively, and name look-ups hash the name and then compare the
 * stored name, so another class that shares the hash is not returned.
 */
#include "Jovix/JXRTTI.h"

#include <cstdarg>
#include <cstring>
#include <locale>

const JXRTTIClass JXRTTIObject::s_JXRTTIClassID("JXRTTIObject", static_cast<const JXRTTIClass*>(nullptr));

JXRTTIClass::JXRTTIClass(const char* name, ...)
    : m_name(name)
{
    va_list args;
    va_start(args, name);
    // The base list ends at the first null pointer, so the root's null-only list gives it no
    // bases.
    while (const JXRTTIClass* base = va_arg(args, const JXRTTIClass*))
        m_bases.push_back(base);
    va_end(args);
    RegisteredClasses::GetRegisteredClasses().RegisterClass(name, this);
}

bool JXRTTIClass::IsDerivedFrom(const JXRTTIClass* other) const
{
    if (!other)
        return false;
    if (other == this)
        return true;
    for (const JXRTTIClass* base : m_bases)
        if (base && base->IsDerivedFrom(other))
            return true;
    return false;
}

const JXRTTIClass* JXRTTIClass::FromName(const char* name)
{
    return RegisteredClasses::GetRegisteredClasses().GetJXRTTIClass(name);
}

RegisteredClasses& RegisteredClasses::GetRegisteredClasses()
{
    // The function-local registry exists before any descriptor in any translation unit registers,
    // whatever the static initialization order.
    static RegisteredClasses registry;
    return registry;
}

unsigned long RegisteredClasses::KeyOf(const char* name)
{
    if (!name || !*name)
        return 0;
    // The classic locale's hash gives the same key whatever global locale the program sets.
    const auto& collate = std::use_facet<std::collate<char>>(std::locale::classic());
    return static_cast<unsigned long>(collate.hash(name, name + std::strlen(name)));
}

void RegisteredClasses::RegisterClass(unsigned long key, const JXRTTIClass* cls)
{
    if (key == 0)
        return;
    // A later class whose name hashes to the same key replaces the earlier entry.
    m_classes[key] = cls;
}

void RegisteredClasses::RegisterClass(const char* name, const JXRTTIClass* cls)
{
    RegisterClass(KeyOf(name), cls);
}

const JXRTTIClass* RegisteredClasses::GetJXRTTIClass(unsigned long key) const
{
    if (key == 0)
        return nullptr;
    auto it = m_classes.find(key);
    return it == m_classes.end() ? nullptr : it->second;
}

const JXRTTIClass* RegisteredClasses::GetJXRTTIClass(const char* name) const
{
    const JXRTTIClass* cls = GetJXRTTIClass(KeyOf(name));
    if (!cls || !cls->GetName() || std::strcmp(cls->GetName(), name) != 0)
        return nullptr;
    return cls;
}

bool JXRTTIObject::IsKindOf(const JXRTTIClass* cls) const
{
    if (!cls)
        return false;
    const JXRTTIClass* own = GetJXRTTIClass();
    return own == cls || (own && own->IsDerivedFrom(cls));
}

const void* JXRTTIObject::AddressOf(const JXRTTIClass* cls) const
{
    return cls == &s_JXRTTIClassID ? this : nullptr;
}
