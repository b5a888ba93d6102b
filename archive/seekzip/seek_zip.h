// Reads the entries of a ZIP file in place, without the archive library: stored ones straight from the file,
// deflated ones through a decoder that waits between reads. Moving forward decodes nothing twice.
#pragma once

#include "tarvolo/unknown.h"

namespace NSeekZip {

/// For one thread at a time; it need not always be the same.
struct ISeekZipInterface : IUnknown {
    static constexpr GUID iid = MakeGuid("4276A14E-E331-40C2-A545-8E7CDA3F4721");

    /// Any failure is E_FAIL.
    virtual HRESULT Open(const WCHAR* path) noexcept = 0;
    /// Points `data` at bytes from `offset` on of the entry whose data begins at `dataPosition` in the file;
    /// they are valid until the next call. `length` comes in as the count that is wanted and goes out as the
    /// count that is there: a deflated entry may give more, and nothing here knows where an entry ends.
    /// One that is damaged or cannot be read gives none, with S_OK.
    virtual HRESULT Read(uint64_t dataPosition, int32_t stored, uint64_t offset, const uint8_t** data,
                         uint32_t* length) noexcept = 0;
};

/// Out of memory, it stores null and still answers S_OK.
HRESULT CreateSeekZip(ISeekZipInterface** out) noexcept;

enum class ZipMethod { Store, Deflate, Other };

/// By the library's text for an item's method. "Deflate:Fast" is deflate, "Deflate64" is not.
ZipMethod ZipMethodOf(StringView text);

} // namespace NSeekZip
