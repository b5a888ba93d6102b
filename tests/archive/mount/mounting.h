// What the tests of mounted archives share.
#pragma once

#include "support/archives.h"
#include "support/programs.h"

namespace NTest {

/// Quick to compress, yet no two KiB are alike, and the first chunks do not shrink at all.
inline Bytes ItemBytes(size_t size, uint64_t seed = 1)
{
    constexpr size_t kStampSize = 16;
    Bytes bytes = RandomBytes(std::min<size_t>(size, 150'000), seed);
    const Bytes stamps = RandomBytes(size / KiB * kStampSize, seed + 1);
    bytes.resize(size);
    for (size_t stamp = 0; stamp < size / KiB; ++stamp)
        std::memcpy(&bytes[stamp * KiB], &stamps[stamp * kStampSize], kStampSize);
    return bytes;
}

/// A host that knows the password of the fixtures.
inline ComPtr<MountHost> KnowingHost()
{
    auto host = MakeObject<MountHost>();
    host->password.text = kArchivePassword;
    return host;
}

/// The host answers for passwords during the reads as well.
inline ComPtr<NDVModule::IDVArchiveBase> MountArchive(const Path& path,
                                                      const ComPtr<MountHost>& host = KnowingHost())
{
    auto archive = Mount<NDVModule::IDVArchiveBase>(path, host);
    NDVModule::IDVArchiveMountCallback* passwords = host.Get();
    Must(As<NDVModule::IDVModuleDynamicExtract>(archive)->SetCallback(passwords));
    return archive;
}

/// The temporary files that this process has open, by paths through which they can be read.
inline std::vector<Path> OpenTemporaryFiles()
{
    std::vector<Path> files;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (read_symlink(entry.path(), gone).parent_path().filename() == "DVCache")
            files.push_back(entry.path());
    }
    return files;
}

} // namespace NTest
