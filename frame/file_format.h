// What the formats that live in files have in common.
#pragma once

#include "platform/file.h"
#include "platform/file_system.h"
#include "tarvolo/descriptor.h"

/// `HandOutNew` for a handler of a file: a folder is declined, and so reaches the folder handler.
template <class Handler, class Face, class Open>
HRESULT HandOutOpenedFile(const WCHAR* path, Face** out, Open&& open) noexcept
{
    if (!out)
        return E_INVALIDARG;
    return Guarded([&] {
        return NPlatform::IsFolder(ViewOf(path)) ? ERR_NOT_THIS_FORMAT
                                                 : NDVModule::HandOutNew<Handler>(out, open);
    });
}

/// Whether a file format may claim a path by its name. A folder is never claimed, whatever its name, so that
/// only the folder handler reports it.
bool IsFileNamedLike(StringView path, std::initializer_list<StringView> extensions) noexcept;

/// The descriptor of an image format, whose `Handler` has an `Open(path, hostCallback)`.
template <class Handler>
class ImageFormat : public NDVModule::FormatDescriptor {
public:
    HRESULT OpenForMount(const WCHAR* path, IUnknown** out, IUnknown* hostCallback) noexcept override
    {
        return HandOutOpenedFile<Handler>(path, out,
                                          [&](Handler& image) { return image.Open(path, hostCallback); });
    }
};

/// Opens a file for writing. One that is protected or in use is opened for reading instead, always
/// buffered, which sets `readOnly`; nothing clears it.
HRESULT OpenWritableElseReadOnly(NPlatform::File& file, StringView path, NPlatform::Buffering buffering,
                                 bool& readOnly);

/// Where the host wants a new image.
HRESULT AskOutputPath(NDVModule::IDVUpdateCallback& callback, String& path);
