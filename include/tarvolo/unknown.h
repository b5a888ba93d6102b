// The root of all interfaces, and the counted pointer that holds one.
//
// An interface is a struct of pure virtual functions in slot order. It has no virtual destructor, so slot n
// is entry n of its table and any language can call it. No exception crosses an interface.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <concepts>
#include <utility>

/// An interface that declares no `iid` of its own inherits this one, and cannot be asked for.
struct IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("00000000-0000-0000-C000-000000000046");

    virtual HRESULT QueryInterface(const GUID& id, void** out) noexcept = 0;
    /// Both answer the new count.
    virtual uint32_t AddRef() noexcept = 0;
    virtual uint32_t Release() noexcept = 0;
};

/// Holds one reference to an object, or nothing.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    /// Adds a reference; `Put` takes over one that a call hands out.
    ComPtr(T* object) : object_(object)
    {
        if (object_)
            object_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
    template <std::derived_from<T> Derived>
    ComPtr(const ComPtr<Derived>& other) : ComPtr(other.Get())
    {
    }
    ComPtr(ComPtr&& other) noexcept : object_(other.Detach()) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    void Reset()
    {
        if (T* object = Detach())
            object->Release();
    }

    /// Passes the reference on to the caller.
    [[nodiscard]] T* Detach() { return std::exchange(object_, nullptr); }

    /// The emptied pointer, as the out-parameter of a call.
    T** Put()
    {
        Reset();
        return &object_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

private:
    T* object_ = nullptr;
};

/// Asks an object for another of its interfaces. No object, or a success without one, is E_FAIL.
template <class Face, class Object>
HRESULT Query(Object* object, ComPtr<Face>& out)
{
    out.Reset();
    if (!object)
        return E_FAIL;
    RETURN_IF_FAILED(object->QueryInterface(Face::iid, out.PutVoid()));
    return out ? S_OK : E_FAIL;
}

/// The interface if the object has it, else nothing.
template <class Face, class Object>
ComPtr<Face> TryQuery(Object* object)
{
    ComPtr<Face> face;
    return Succeeded(Query(object, face)) ? face : nullptr;
}
