// What the tests of VHD, VDI and VMDK share.
#pragma once

#include "frame/endian.h"
#include "support/disk_images.h"
#include "support/engine.h"
#include "support/file_faults.h"
#include "support/programs.h"

#include <random>

namespace NTest {

using Volume = ComPtr<NDVModule::IDVModuleDiskImage>;

inline Volume MountReadOnly(const Path& image)
{
    return Mount<NDVModule::IDVModuleDiskImage>(image);
}

inline Volume MountWritable(const Path& image)
{
    return Mount<NDVModule::IDVModuleDiskImage>(image, WritingHost());
}

template <Record T>
T FieldOf(const Path& file, uint64_t offset)
{
    return RecordAt<T>(ReadFile(file), offset).value();
}

/// Keeps the bytes that the disk should hold beside its image. Offsets count from the start of the disk.
struct SampleDiskTest : testing::Test {
    void Make(const DiskKind& kind) { image = MakeDiskImage(folder.Get(), kind, disk); }

    void Write(const Volume& volume, uint64_t offset, ByteView data)
    {
        Must(WriteVolume(volume, offset - kVolumeStart, data));
        std::ranges::copy(data, &disk[offset]);
    }

    /// Short and long, some of zeros, and one at each end of the volume.
    void WriteAtRandom(const Volume& volume, uint64_t seed)
    {
        std::mt19937_64 random(seed);
        for (int count = 0; count < 24; ++count) {
            const uint64_t size = 512 * (1 + random() % (count % 8 == 7 ? 2200 : 200));
            const uint64_t offset = kVolumeStart + random() % (disk.size() - kVolumeStart - size) / 512 * 512;
            Write(volume, offset, count % 5 == 0 ? Bytes(size) : RandomBytes(size, random()));
        }
        Write(volume, kVolumeStart, RandomBytes(512, random()));
        Write(volume, disk.size() - 512, RandomBytes(512, random()));
    }

    testing::AssertionResult HoldsTheDisk(const Volume& volume) const
    {
        return SameBytes(ReadVolume(volume), ByteView(disk).subspan(kVolumeStart));
    }

    TempFolder folder;
    Bytes disk = SampleDisk();
    Path image;
};

/// A change to a valid file, and what an open then answers.
struct Damage {
    std::string_view what;
    uint64_t offset;
    Bytes bytes;
    HRESULT status;

    template <class T>
    Damage(std::string_view name, uint64_t at, const T& value, HRESULT expected)
        : what(name), offset(at), status(expected)
    {
        Append(bytes, value);
    }
};

inline void ExpectStatuses(const Path& file, const std::vector<Damage>& damages, const Path& image = {})
{
    const Bytes original = ReadFile(file);
    for (const Damage& damage : damages) {
        PatchFile(file, damage.offset, damage.bytes);
        EXPECT_EQ(TryMount(image.empty() ? file : image), damage.status) << damage.what;
        PatchFile(file, damage.offset, Slice(original, damage.offset, damage.bytes.size()));
        std::filesystem::resize_file(file, original.size());
    }
}

} // namespace NTest
