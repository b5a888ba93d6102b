// Reads the entries of a ZIP file in place, without the archive library: stored ones straight from the file,
// deflated ones through decoders that wait between reads and lay access points as they go. Moving forward
// decodes nothing twice; going anywhere else decodes at most one span.
#pragma once

#include "tarvolo/unknown.h"

namespace NSeekZip {

/// For one thread at a time; it need not always be the same.
struct ISeekZipInterface : IUnknown {
    static constexpr GUID iid = MakeGuid("4276A14E-E331-40C2-A545-8E7CDA3F4721");

    /// A path named like the first file of a split set opens the set, read as one file. Any failure is
    /// E_FAIL.
    virtual HRESULT Open(const WCHAR* path) noexcept = 0;
    /// Opens the `count` disks of a ZIP file split into disks, of which `lastDisk` is the last, read as one
    /// file: NAME.z01, NAME.z02, … and NAME.zip. Any failure is E_FAIL.
    virtual HRESULT OpenDisks(const WCHAR* lastDisk, uint32_t count) noexcept = 0;
    /// Points `data` at bytes from `offset` on of the entry whose data begins at `dataPosition` in the file;
    /// they are valid until the next call. `length` comes in as the count that is wanted and goes out as the
    /// count that is there: a deflated entry may give more, and nothing here knows where an entry ends.
    /// One that cannot be read there gives none, with S_OK. An entry whose expectations are known fails with
    /// ERR_ITEM_CRC or ERR_ITEM_DATA, at the read that shows the damage and every later one.
    virtual HRESULT Read(uint64_t dataPosition, int32_t stored, uint64_t offset, const uint8_t** data,
                         uint32_t* length) noexcept = 0;
    /// Tells what the entry should hold, so that reads check it: the pass that first decodes or reads it to
    /// its end runs the CRC-32, which `crc` 0 turns off. What was handed out before cannot be recalled.
    virtual HRESULT ExpectEntry(uint64_t dataPosition, int32_t stored, uint64_t size,
                                uint32_t crc) noexcept = 0;
};

/// Out of memory, it stores null and still answers S_OK.
HRESULT CreateSeekZip(ISeekZipInterface** out) noexcept;

enum class ZipMethod { Store, Deflate, Other };

/// By the library's text for an item's method. "Deflate:Fast" is deflate, "Deflate64" is not.
ZipMethod ZipMethodOf(StringView text);

} // namespace NSeekZip
