// DVT files, built and read from docs/dvt.md with OpenSSL and zlib, and with no code of the engine.
#pragma once

#include "support/engine.h"

namespace NTest {

/// Where the fields of the header lie.
enum DvtField : size_t {
    kDvtVersion = 4,
    kDvtFlags = 8,
    kDvtCrc = 12,
    kDvtBlockBytes = 16,
    kDvtHeaderSectors = 16,
    kDvtTableOffset = 20,
    kDvtByteSum = 24,
    kDvtFileSectors = 24,
    kDvtDiskSectors = 28,
    kDvtSalt = 32,
    kDvtRunTable = 64,
    kDvtKeyRecord = 96,
};

struct DvtShape {
    uint32_t version = 2;
    std::string password;       ///< Version 2 only; empty for none.
    uint32_t blockBytes = 4096; ///< In version 0, the length of each run.
    uint32_t tableOffset = 512;
};

/// A file that holds the disk's blocks from the last to the first, without those that are all zeros.
Bytes BuildDvt(const DvtShape& shape, ByteView disk);
/// The whole disk that a file holds. Throws if a checksum or the password is wrong.
Bytes DiskInDvt(ByteView file, std::string_view password = {});

uint32_t GetField(ByteView bytes, size_t offset);
void SetField(Bytes& bytes, size_t offset, uint32_t value);
/// Mends the checksum of a header that has been changed.
void SealDvt(Bytes& file);

/// The host of a new image, for `TryCreate`.
ComPtr<UpdateHost> DvtCreator(const Path& path, uint64_t size, uint32_t fsType = NDVModule::kFsOther,
                              std::optional<String> password = {});
/// Mounts for writing.
ComPtr<MountHost> HostWithPassword(std::string_view password);

} // namespace NTest
