// The base of every class that implements interfaces: in the engine, in a plug-in or in a host.
#pragma once

#include "tarvolo/unknown.h"

#include <atomic>

/// The reference count. It is atomic, so any thread may drop the last reference.
class CUnknown {
public:
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

protected:
    CUnknown() = default;
    ~CUnknown() = default;

    uint32_t AddRef() noexcept { return ++count_; }
    uint32_t DropRef() noexcept { return --count_; }

private:
    std::atomic<uint32_t> count_ = 0;
};

/// Implements IUnknown for the listed interfaces. `Main` is the object's identity.
template <HRESULT kNoSuchFace, class Main, class... Others>
class BasicComObject : public Main, public Others..., private CUnknown {
public:
    HRESULT QueryInterface(const GUID& id, void** out) noexcept final
    {
        return SharedQueryInterface(id, out);
    }

    uint32_t AddRef() noexcept final { return CUnknown::AddRef(); }

    uint32_t Release() noexcept final
    {
        const uint32_t left = DropRef();
        if (left == 0)
            delete this;
        return left;
    }

    IUnknown* AsUnknown() noexcept { return static_cast<Main*>(this); }

protected:
    virtual ~BasicComObject() = default;

    /// The interface with that identifier, or null. Override it to answer one more, or one fewer.
    virtual void* FindFace(const GUID& id) noexcept
    {
        if (id == IUnknown::iid || id == Main::iid)
            return static_cast<Main*>(this);
        void* face = nullptr;
        ((face = id == Others::iid ? static_cast<Others*>(this) : face), ...);
        return face;
    }

private:
    HRESULT SharedQueryInterface(const GUID& id, void** out) noexcept
    {
        if (!out)
            return E_INVALIDARG;
        *out = FindFace(id);
        if (!*out)
            return kNoSuchFace;
        AddRef();
        return S_OK;
    }
};

/// An object at the engine's interfaces: an unknown identifier is E_NOTIMPL.
template <class... Faces>
using ComObject = BasicComObject<E_NOTIMPL, Faces...>;

/// An object that the archive library calls or makes: an unknown identifier is E_NOINTERFACE.
template <class... Faces>
using LibraryObject = BasicComObject<E_NOINTERFACE, Faces...>;

/// Makes an object that holds one reference. Throws when memory runs out.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args)
{
    return ComPtr<T>(new T(std::forward<Args>(args)...));
}

/// Stores a value through an out-parameter that the caller may leave null.
template <class T, class Value>
void SetOptional(T* out, Value value)
{
    if (out)
        *out = static_cast<T>(value);
}
