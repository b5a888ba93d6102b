// Libraries loaded at run time, and where the running code lies.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <memory>

namespace NPlatform {

inline constexpr StringView kLibrarySuffix = u".so";

/// Keeps a library loaded. Its symbols stay out of every other library's way.
class Library {
public:
    /// A bare name is looked for among the system's libraries. Any failure is `SystemError::ModuleNotFound`.
    HRESULT Load(StringView path);

    bool IsLoaded() const { return handle_ != nullptr; }

    /// Lets go of the library, which then stays loaded until the process ends.
    void LeaveLoaded() { static_cast<void>(handle_.release()); }

    /// An exported function, or null.
    template <class Function>
    Function* Find(const char* name) const
    {
        return reinterpret_cast<Function*>(FindSymbol(name));
    }

private:
    struct Unload {
        void operator()(void* handle) const;
    };

    void* FindSymbol(const char* name) const;

    std::unique_ptr<void, Unload> handle_;
};

/// The base of a record of a library's functions, in which each member is initialised by `Find`.
struct FunctionTable {
    template <class Function>
    Function* Find(const char* name)
    {
        Function* function = library.Find<Function>(name);
        isComplete = isComplete && function;
        return function;
    }

    Library library;
    bool isComplete = true;
};

/// The folder of the library or program that this code is linked into, with its final separator. It is
/// worked out at the first call, and is empty if the system does not tell.
const String& ModuleFolder();

/// The folder of the running program, likewise.
String ExecutableFolder();

} // namespace NPlatform
