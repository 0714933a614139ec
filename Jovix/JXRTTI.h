#pragma once

// The foundation library's own run-time type system: every participating
// class declares one static class descriptor; objects can say which class
// they are, whether they are a kind of a given class, and where their
// sub-object of a given class lies. Descriptors are compared by address.

#include <map>
#include <vector>

class JXRTTIClass {
public:
    // The class name (kept by pointer, not copied), then the direct base
    // descriptors as `const JXRTTIClass*`, ended by a null pointer.
    // Registers the descriptor by name.
    explicit JXRTTIClass(const char* name, ...);
    ~JXRTTIClass() = default;

    JXRTTIClass(const JXRTTIClass&) = delete;
    JXRTTIClass& operator=(const JXRTTIClass&) = delete;

    const char* GetName() const { return m_name; }
    const std::vector<const JXRTTIClass*>& GetBases() const { return m_bases; }

    // True when other is this descriptor or any descriptor reachable through
    // the bases; false for null.
    bool IsDerivedFrom(const JXRTTIClass* other) const;

    // The registered descriptor whose name is exactly name, or null.
    static const JXRTTIClass* FromName(const char* name);

private:
    const char* m_name;
    std::vector<const JXRTTIClass*> m_bases;
};

// The process-wide registry of descriptors, keyed by a hash of the name.
class RegisteredClasses {
public:
    static RegisteredClasses& GetRegisteredClasses();

    // The registry key of a name: the classic locale's collate hash over the
    // whole name; 0 for a null or empty name.
    static unsigned long KeyOf(const char* name);

    // Key 0 is ignored; otherwise the entry for key is created or replaced.
    void RegisterClass(unsigned long key, const JXRTTIClass* cls);
    // A null name, or one whose key is 0, is ignored.
    void RegisterClass(const char* name, const JXRTTIClass* cls);

    const JXRTTIClass* GetJXRTTIClass(unsigned long key) const;
    // Only a descriptor whose whole name equals name is answered.
    const JXRTTIClass* GetJXRTTIClass(const char* name) const;

private:
    RegisteredClasses() = default;
    std::map<unsigned long, const JXRTTIClass*> m_classes;
};

// Root of the participating classes; derive from it virtually.
class JXRTTIObject {
public:
    static const JXRTTIClass s_JXRTTIClassID;
    static const JXRTTIClass* GetTypeID() { return &s_JXRTTIClassID; }

    virtual ~JXRTTIObject() = default;
    virtual const JXRTTIClass* GetJXRTTIClass() const { return &s_JXRTTIClassID; }
    // True when cls is the object's class or one its class derives from.
    virtual bool IsKindOf(const JXRTTIClass* cls) const;
    // The object's sub-object of class cls, or null.
    virtual const void* AddressOf(const JXRTTIClass* cls) const;
};

// Declares the descriptor of a participating class inside its body.
#define JXRTTI_DECLARE_CLASS(ClassName)                                              \
public:                                                                              \
    static const JXRTTIClass s_JXRTTIClassID;                                        \
    static const JXRTTIClass* GetTypeID() { return &s_JXRTTIClassID; }               \
    const JXRTTIClass* GetJXRTTIClass() const override { return &s_JXRTTIClassID; }  \
    const void* AddressOf(const JXRTTIClass* cls) const override;                    \
                                                                                     \
private:

// Defines the descriptor of a class with one participating base, registered
// under the given name; it answers its own descriptor in AddressOf and passes
// every other one to the base.
#define JXRTTI_IMPLEMENT_CLASS_NAMED(ClassName, NameText, BaseName)                  \
    const JXRTTIClass ClassName::s_JXRTTIClassID(NameText, BaseName::GetTypeID(),     \
                                                 static_cast<const JXRTTIClass*>(nullptr)); \
    const void* ClassName::AddressOf(const JXRTTIClass* cls) const                   \
    {                                                                                \
        if (cls == &s_JXRTTIClassID)                                                 \
            return static_cast<const ClassName*>(this);                              \
        return BaseName::AddressOf(cls);                                             \
    }

// The same, registered under the class's own spelling.
#define JXRTTI_IMPLEMENT_CLASS(ClassName, BaseName) JXRTTI_IMPLEMENT_CLASS_NAMED(ClassName, #ClassName, BaseName)
