#include "frame/program_file.h"

#include "frame/bytes.h"
#include "frame/endian.h"

namespace {

struct DosHeader {
    std::array<uint8_t, 60> unused;
    Endian<int32_t, std::endian::little> e_lfanew;
};
static_assert(sizeof(DosHeader) == 64);

/// As in a 32-bit program; the section headers follow.
struct NtHeaders {
    static constexpr uint32_t kSignature = 0x4550; ///< "PE" and two zero bytes.
    static constexpr uint16_t kMagicOf64Bits = 0x20B;
    static constexpr int64_t kLongerWith64Bits = 16;

    Le32 signature;
    Le16 machine;
    Le16 NumberOfSections;
    std::array<uint8_t, 16> restOfFileHeader;
    Le16 magic;
    std::array<uint8_t, 222> restOfOptionalHeader;
};
static_assert(sizeof(NtHeaders) == 248);

struct SectionHeader {
    std::array<uint8_t, 16> nameAndAddress;
    Le32 SizeOfRawData;
    Le32 PointerToRawData;
    std::array<uint8_t, 16> rest;
};
static_assert(sizeof(SectionHeader) == 40);

/// Only a record that lies wholly in the file is read: any other means that the file is no program.
template <Record T>
HRESULT ReadRecord(const PaddedRead& read, uint64_t fileSize, int64_t offset, T& record, bool& found)
{
    found = offset >= 0 && FitsWithin(static_cast<uint64_t>(offset), sizeof record, fileSize);
    return found ? read(static_cast<uint64_t>(offset), MutableBytesOf(record)) : S_OK;
}

} // namespace

HRESULT FindOverlay(const PaddedRead& read, uint64_t fileSize, std::optional<uint32_t>& overlay)
{
    overlay.reset();
    bool found = false;
    DosHeader dos;
    RETURN_IF_FAILED(ReadRecord(read, fileSize, 0, dos, found));
    NtHeaders nt;
    if (found)
        RETURN_IF_FAILED(ReadRecord(read, fileSize, dos.e_lfanew, nt, found));
    if (!found || nt.signature != NtHeaders::kSignature || nt.NumberOfSections == 0)
        return S_OK;

    const int64_t sections = dos.e_lfanew + int64_t{sizeof nt} +
                             (nt.magic == NtHeaders::kMagicOf64Bits ? NtHeaders::kLongerWith64Bits : 0);
    SectionHeader last;
    RETURN_IF_FAILED(
        ReadRecord(read, fileSize, sections + (nt.NumberOfSections - 1) * int64_t{sizeof last}, last, found));
    // A last section that would end beyond the file is as false as a header that lies outside it.
    const uint64_t end = uint64_t{last.PointerToRawData} + last.SizeOfRawData;
    if (found && end <= fileSize)
        overlay = static_cast<uint32_t>(end);
    return S_OK;
}
