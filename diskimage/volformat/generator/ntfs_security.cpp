/*
 * Composes the access rights of a new volume as self-relative security descriptors, together with
 * the indexes that $Secure and $Quota need. SIDs go into grants, grants into an access list, and
 * the list into a descriptor. SystemDescriptors lays out the stored descriptors and notes the
 * hash, identifier and offset of each. SecurityStream writes that layout and SecureAttributes
 * indexes it; each computes it anew, so it must come out the same every time.
 */
#include "diskimage/volformat/generator/ntfs_security.h"

#include "diskimage/volformat/generator/ntfs_index.h"

namespace NVOL {
namespace {

/// Its numbers follow.
struct SidHeader {
    uint8_t revision = 1;
    uint8_t numberCount;
    // The authority is a big-endian number, unlike the fields around it, so the 5 stands in the
    // last byte.
    std::array<uint8_t, 6> authority{0, 0, 0, 0, 0, 5};
};
static_assert(sizeof(SidHeader) == 8);

/// The SID to which it grants follows.
struct GrantHeader {
    enum Inheritance : uint8_t { kNotInherited = 0, kToFilesAndFolders = 3 };

    // Stays 0, the type of an entry that allows access.
    uint8_t type;
    uint8_t inheritance;
    Le16 size;
    Le32 rights;
};
static_assert(sizeof(GrantHeader) == 8);

struct AccessListHeader {
    uint8_t revision = 2;
    uint8_t reserved1;
    Le16 size;
    Le16 grantCount;
    Le16 reserved2;
};
static_assert(sizeof(AccessListHeader) == 8);

struct DescriptorHeader {
    enum Control : uint16_t { kHasAccessList = 0x0004, kSelfRelative = 0x8000 };

    uint8_t revision = 1;
    uint8_t reserved;
    Le16 control = kHasAccessList | kSelfRelative;
    Le32 ownerOffset;
    Le32 groupOffset;
    Le32 auditListOffset;
    Le32 accessListOffset;
};
static_assert(sizeof(DescriptorHeader) == 20);

/// Stands before a descriptor in $SDS, and is its data in both indexes.
struct StoredDescriptorHeader {
    Le32 hash;
    Le32 securityId;
    Le64 offset;
    Le32 length;
};
static_assert(sizeof(StoredDescriptorHeader) == 20);

/// The owner's SID follows, unless these are the defaults.
struct QuotaEntry {
    static constexpr uint32_t kHasDefaultLimits = 1;
    static constexpr uint64_t kNoLimit = ~uint64_t{0};

    Le32 version = 2;
    Le32 flags = kHasDefaultLimits;
    Le64 bytesUsed = 0;
    Le64 changeTime = kTemplateTime;
    Le64 warningThreshold = kNoLimit;
    Le64 limit = kNoLimit;
    Le64 exceededTime = 0;
};
static_assert(sizeof(QuotaEntry) == 48);

enum Rights : uint32_t {
    kRead = 0x120089,
    kReadAndRun = 0x1200A9,
    kReadAndWrite = 0x12019F,
    kModify = 0x1301BF,
    kFullControl = 0x1F01FF,
};

/// S-1-5 and the numbers.
Bytes Sid(auto... numbers)
{
    // Sid(32, 544) has a count of 2 and takes 8 + 2 * 4 = 16 bytes.
    return Joined(SidHeader{.numberCount = sizeof...(numbers)}, Le32(numbers)...);
}

// These are filled when the program starts, so nothing that uses them may run from the static
// initializers of another source file.
const Bytes kAuthenticatedUsers = Sid(11);
const Bytes kLocalSystem = Sid(18);
const Bytes kAdministrators = Sid(32, 544);
const Bytes kUsers = Sid(32, 545);

struct Grant {
    // Only a view: the SID's bytes must outlive the grant.
    ByteView sid;
    Rights rights;
};

Bytes AccessList(std::initializer_list<Grant> grants, GrantHeader::Inheritance inheritance,
                 size_t leastSize = 0)
{
    Bytes body;
    for (const auto& [sid, rights] : grants) {
        const GrantHeader header{
            .inheritance = inheritance, .size = sizeof(GrantHeader) + sid.size(), .rights = rights};
        Append(body, Joined(header, sid));
    }
    // The size includes the spare room, while grantCount tells a reader where the real grants end.
    // With SIDs of 12 and 16 bytes the list takes 8 + 20 + 24 = 52.
    const size_t size = std::max(sizeof(AccessListHeader) + body.size(), leastSize);
    return PaddedTo(size, Joined(AccessListHeader{.size = size, .grantCount = grants.size()}, body));
}

Bytes Descriptor(ByteView accessList)
{
    // The administrators' SID is written twice, as owner and as group. Behind a list of 52 bytes
    // the owner lies at 72 and the group at 88, and the descriptor ends at 104.
    const size_t ownerOffset = sizeof(DescriptorHeader) + accessList.size();
    const DescriptorHeader header{.ownerOffset = ownerOffset,
                                  .groupOffset = ownerOffset + kAdministrators.size(),
                                  .accessListOffset = sizeof(DescriptorHeader)};
    return Joined(header, accessList, kAdministrators, kAdministrators);
}

uint32_t HashOf(ByteView descriptor)
{
    uint32_t hash = 0;
    // Rotates by 3 bits and adds the next word: the words 1 and 2 give 1, then 8 + 2 = 10. The
    // hash covers the descriptor without its stored header.
    for (ByteReader reader(descriptor); const auto word = reader.Take<Le32>();)
        hash = std::rotl(hash, 3) + *word;
    return hash;
}

struct DescriptorStore {
    Bytes block;
    std::vector<StoredDescriptorHeader> headers; ///< In the order of the identifiers.

    void Add(SecurityId id, Rights rights)
    {
        constexpr size_t kAlignment = 16;
        const Bytes descriptor = Descriptor(
            AccessList({{kLocalSystem, rights}, {kAdministrators, rights}}, GrantHeader::kNotInherited));
        // Align first, since the offset in the header is taken from the block's size. The first
        // descriptor takes 20 + 104 = 124 bytes, so the second begins at 128.
        block = AlignedTo(kAlignment, block);
        headers.push_back(
            {HashOf(descriptor), id, block.size(), sizeof(StoredDescriptorHeader) + descriptor.size()});
        Append(block, Joined(headers.back(), descriptor));
    }
};

DescriptorStore SystemDescriptors()
{
    DescriptorStore store;
    // Identifiers must be added in rising order, because SecureAttributes writes $SII in this
    // order without sorting.
    store.Add(kSecurityRead, kRead);
    store.Add(kSecurityReadWrite, kReadAndWrite);
    return store;
}

} // namespace

Bytes SecurityStream()
{
    // Every block of the stream is followed by its copy.
    constexpr size_t kBlockSize = 256 * KiB;
    const Bytes block = SystemDescriptors().block;
    // Only the first copy is padded, to put the second at exactly 256 KiB. The offsets in the
    // headers refer to the first, and the descriptors must fit in one block.
    return Joined(PaddedTo(kBlockSize, block), block);
}

std::vector<Attribute> SecureAttributes(const Stream& securityStream)
{
    constexpr StringView kHashEntryFiller = u"II";
    auto headers = SystemDescriptors().headers;

    // Has to be built before the sort below reorders the headers.
    Bytes byId;
    for (const auto& header : headers)
        Append(byId, ViewEntry(BytesOf(header.securityId), BytesOf(header)));

    Bytes byHash;
    // Compares the hashes as numbers rather than as stored bytes. Being stable, the sort keeps
    // equal hashes in the order of their identifiers, the second part of the key.
    std::ranges::stable_sort(headers, {}, [](const auto& header) { return header.hash.Get(); });
    for (const auto& header : headers)
        Append(byHash,
               ViewEntry(Joined(header.hash, header.securityId), BytesOf(header), BytesOf(kHashEntryFiller)));

    // The data comes before the index roots by type, and $SDH before $SII by name.
    return {{kData, u"$SDS", {}, securityStream},
            SmallIndex(u"$SDH", kBySecurityHash, byHash, securityStream.clusterSize),
            SmallIndex(u"$SII", kByNumber, byId, securityStream.clusterSize)};
}

Bytes RootSecurityDescriptor()
{
    // As on the volumes that Windows formats, the list has room to spare.
    constexpr size_t kListSize = 4 * KiB;
    // With the padded list this takes 20 + 4096 + 32 = 4148 bytes, too many for a file record, so
    // it has to lie in a stream.
    return Descriptor(AccessList({{kAdministrators, kFullControl},
                                  {kLocalSystem, kFullControl},
                                  {kAuthenticatedUsers, kModify},
                                  {kUsers, kReadAndRun}},
                                 GrantHeader::kToFilesAndFolders, kListSize));
}

std::vector<Attribute> QuotaAttributes(uint32_t clusterSize)
{
    constexpr Le32 kDefaultsId = 1;
    constexpr Le32 kFirstOwnerId = 0x100;
    // $O leads from an owner's SID to an identifier, and $Q from the identifier to the limits, so
    // both must use the same kFirstOwnerId.
    const Bytes owners = ViewEntry(kAdministrators, BytesOf(kFirstOwnerId));
    // The defaults have no SID and take 48 bytes; the owner's entry takes 48 + 16 = 64. Identifier
    // 1 must stand before 0x100.
    const Bytes quotas = Joined(ViewEntry(BytesOf(kDefaultsId), Joined(QuotaEntry{})),
                                ViewEntry(BytesOf(kFirstOwnerId), Joined(QuotaEntry{}, kAdministrators)));
    return {SmallIndex(u"$O", kBySid, owners, clusterSize),
            SmallIndex(u"$Q", kByNumber, quotas, clusterSize)};
}

} // namespace NVOL
