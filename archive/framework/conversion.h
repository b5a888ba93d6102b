// The one place where the engine's strings meet the archive library's. On the engine's side they are UTF-16
// and item paths are joined by `\`; on the library's they have 32-bit characters and `/`.
#pragma once

#include "tarvolo/archive_library.h"

namespace NFramework {

std::wstring ToLibraryText(StringView text);
String FromLibraryText(std::wstring_view text);

/// The value of the property `id`. A path gets the other side's separators.
NSevenZip::PropVariant ToLibraryValue(const PROPVARIANT& value, PROPID id = 0);
PropVariant FromLibraryValue(const NSevenZip::PROPVARIANT& value, PROPID id = 0);

/// Leaves no copy of the password behind.
NSevenZip::Bstr ToLibraryPassword(StringView password);

/// Answers the library's request for a password with the result of `askHost(BSTR*)`. When the host gives no
/// text, `password` is left untouched.
template <class AskHost>
HRESULT RelayPassword(NSevenZip::BSTR* password, AskHost&& askHost) noexcept
{
    return Guarded([&] {
        Bstr text;
        const HRESULT status = askHost(text.Put());
        if (text && Succeeded(status))
            *password = ToLibraryPassword(text.View()).Detach();
        return status;
    });
}

} // namespace NFramework
