#include "reseal.h"

#include "archivelib/rar/rar5_format.h"
#include "archivelib/rar/rar_format.h"
#include "crypto/crc32.h"
#include "diskimage/dvt/header.h"
#include "diskimage/vhd/vhd_format.h"
#include "support/rar5_writer.h"

namespace NFuzz {
namespace {

using NPlatform::File;

/// Rewrites the record at an offset if it is there and `change` says so, and answers whether it did.
template <Record T, class Change>
bool Rewrite(const File& file, uint64_t offset, Change&& change)
{
    T record{};
    return Succeeded(file.ReadExactAt(offset, MutableBytesOf(record))) && change(record) &&
           Succeeded(file.WriteAt(offset, BytesOf(record)));
}

bool ResealVhdFooter(NVHD::VhdFooter& footer)
{
    footer.checksum = NVHD::VhdFooterChecksum(footer);
    return FieldText(footer.cookie) == NVHD::VhdFooter::kCookie;
}

bool ResealDvtHeader(NDVT::DvtHeader& header)
{
    if (header.version == NDVT::kVersionByteSum)
        header.geometry.byteSum = NDVT::HeaderByteSum(header);
    else if (header.version == NDVT::kVersionCrc)
        header.crc = NDVT::HeaderCrc(header);
    return header.magic == NDVT::kDvtMagic;
}

/// As far as the headers are not encrypted.
void ResealRarHeaders(const File& file)
{
    using namespace NRar;
    auto marker = kMarker;
    if (Failed(file.ReadExactAt(0, marker)) || marker != kMarker)
        return;

    uint64_t offset = kMarker.size();
    for (bool goesOn = true; goesOn;) {
        const uint64_t start = offset;
        goesOn = false;
        Rewrite<BlockRecord>(file, start, [&](BlockRecord& block) {
            Bytes header(block.headerSize);
            if (header.size() < sizeof block || Failed(file.ReadExactAt(start, header)))
                return false;
            const bool isMain = block.type == BlockType::Main;
            const size_t covered = isMain ? std::min(header.size(), sizeof(MainRecord)) : header.size();
            block.checksum = static_cast<uint16_t>(
                NCrypto::Crc32(ByteView(header).first(covered).subspan(sizeof block.checksum)));
            offset +=
                header.size() +
                (block.flags & kBlockHasData ? RecordAt<Le32>(header, sizeof block).value_or(0).Get() : 0);
            goesOn = !(isMain && (block.flags & kMainEncryptedHeaders));
            return true;
        });
    }
}

/// Likewise for version 5, whose headers are all near the start of a volume that the fuzzer can make.
void ResealRar5Headers(const File& file, uint64_t size)
{
    constexpr uint64_t kMostRead = 4 * MiB;
    auto marker = NRar5::kMarker;
    if (Failed(file.ReadExactAt(0, marker)) || marker != NRar5::kMarker)
        return;
    Bytes bytes(std::min(size, kMostRead));
    if (Failed(file.ReadExactAt(0, bytes)))
        return;
    const Bytes before = bytes;
    NTest::ResealRar5Headers(bytes);
    if (bytes != before)
        std::ignore = file.WriteAt(0, bytes);
}

} // namespace

void Reseal(const File& file)
{
    uint64_t size = 0;
    if (Failed(file.GetSize(size)))
        return;
    for (const uint64_t offset : {uint64_t{0}, size - sizeof(NVHD::VhdFooter)})
        Rewrite<NVHD::VhdFooter>(file, offset, ResealVhdFooter);
    Rewrite<NDVT::DvtHeader>(file, 0, ResealDvtHeader);
    ResealRarHeaders(file);
    ResealRar5Headers(file, size);
}

} // namespace NFuzz
