#include "archive/joined_file.h"

#include "platform/file_system.h"
#include "platform/path.h"

#include <algorithm>

namespace NDV7Z {
namespace {

constexpr StringView kFirstNumber = u"001";
/// Well below what a process may have open, even with several sets mounted at once.
constexpr size_t kMostOpenFiles = 16;

/// The name of a set's file with that number, from the name of its first.
String VolumeName(StringView first, uint64_t number)
{
    std::string digits = std::to_string(number);
    if (digits.size() < kFirstNumber.size())
        digits.insert(0, kFirstNumber.size() - digits.size(), '0');
    String name(first.substr(0, first.size() - kFirstNumber.size()));
    name.append(digits.begin(), digits.end());
    return name;
}

/// Disk `number` of a split ZIP file, counted from 1, but for the last, whose name stays.
String DiskName(StringView lastDisk, uint32_t number)
{
    constexpr size_t kFewestDigits = 2;
    std::string digits = std::to_string(number);
    if (digits.size() < kFewestDigits)
        digits.insert(0, kFewestDigits - digits.size(), '0');
    String name = NPlatform::ReplaceExtension(lastDisk, u".z");
    name.append(digits.begin(), digits.end());
    return name;
}

bool IsFirstOfSet(StringView path)
{
    const StringView extension = NPlatform::Extension(path);
    return extension.size() == kFirstNumber.size() + 1 && extension.substr(1) == kFirstNumber;
}

HRESULT OpenFile(StringView path, std::shared_ptr<const NPlatform::File>& file)
{
    auto opened = std::make_shared<NPlatform::File>();
    RETURN_IF_FAILED(opened->Open(path));
    file = std::move(opened);
    return S_OK;
}

} // namespace

HRESULT JoinedFile::Open(StringView path, FileJoining joining)
{
    parts_.clear();
    held_.clear();
    missing_.reset();
    openCount_ = 0;
    RETURN_IF_FAILED(Append(path));
    if (joining == FileJoining::None || !IsFirstOfSet(path))
        return S_OK;
    // A set ends with the first number that is missing; the library finds out whether the archive is whole.
    // With a later number there, it would only find the archive cut off, so the missing file is named.
    for (uint64_t number = 2;; ++number) {
        const String next = NPlatform::FindCompanion(VolumeName(path, number));
        const HRESULT status = Append(next);
        if (status != StatusOf(SystemError::FileNotFound)) {
            RETURN_IF_FAILED(status);
            continue;
        }
        NPlatform::FileInfo info;
        if (Failed(NPlatform::GetFileInfo(NPlatform::FindCompanion(VolumeName(path, number + 1)), info)))
            return S_OK;
        missing_ = VolumeName(path, number);
        return status;
    }
}

HRESULT JoinedFile::OpenDisks(StringView lastDisk, uint32_t count)
{
    parts_.clear();
    held_.clear();
    missing_.reset();
    openCount_ = 0;
    for (uint32_t number = 1; number < count; ++number) {
        const String disk = DiskName(lastDisk, number);
        if (const HRESULT status = Append(NPlatform::FindCompanion(disk)); Failed(status)) {
            if (status == StatusOf(SystemError::FileNotFound))
                missing_ = disk;
            return status;
        }
    }
    return Append(lastDisk);
}

HRESULT JoinedFile::Append(StringView path)
{
    Part part{.path = String(path), .start = Size()};
    Held held;
    RETURN_IF_FAILED(OpenFile(path, held.file));
    RETURN_IF_FAILED(held.file->GetSize(part.size));
    if (openCount_ < kMostOpenFiles)
        ++openCount_;
    else
        held.file.reset();
    parts_.push_back(std::move(part));
    held_.push_back(std::move(held));
    return S_OK;
}

HRESULT JoinedFile::FileOf(size_t index, std::shared_ptr<const NPlatform::File>& file) const
{
    const std::scoped_lock lock(mutex_);
    Held& held = held_[index];
    held.lastUse = ++useClock_;
    if (!held.file) {
        RETURN_IF_FAILED(OpenFile(parts_[index].path, held.file));
        ++openCount_;
    }
    file = held.file;
    if (openCount_ <= kMostOpenFiles)
        return S_OK;
    // The first file stays open, since every open looks at it. A read that still uses the closed one keeps
    // it.
    Held* oldest = nullptr;
    for (size_t other = 1; other < held_.size(); ++other) {
        if (other != index && held_[other].file && (!oldest || held_[other].lastUse < oldest->lastUse))
            oldest = &held_[other];
    }
    if (oldest) {
        oldest->file.reset();
        --openCount_;
    }
    return S_OK;
}

HRESULT JoinedFile::HoldExclusively() const
{
    if (held_.size() != 1 || !held_.front().file)
        return E_NOTIMPL;
    return held_.front().file->HoldExclusively();
}

void JoinedFile::ShareWithReaders() const
{
    if (held_.size() == 1 && held_.front().file)
        held_.front().file->ShareWithReaders();
}

HRESULT JoinedFile::ReadAt(uint64_t offset, MutableByteView buffer, size_t& done) const
{
    done = 0;
    auto part = std::ranges::upper_bound(parts_, offset, {}, &Part::start);
    if (part == parts_.begin())
        return S_OK;
    for (--part; part != parts_.end() && done < buffer.size(); ++part) {
        const uint64_t within = offset + done - part->start;
        if (within >= part->size)
            continue;
        std::shared_ptr<const NPlatform::File> file;
        RETURN_IF_FAILED(FileOf(static_cast<size_t>(part - parts_.begin()), file));
        size_t count = 0;
        const MutableByteView wanted = buffer.subspan(done).first(
            static_cast<size_t>(std::min<uint64_t>(buffer.size() - done, part->size - within)));
        RETURN_IF_FAILED(file->ReadAt(within, wanted, count));
        done += count;
        // A file that has shrunk since it was opened ends the data here.
        if (count < wanted.size())
            return S_OK;
    }
    return S_OK;
}

} // namespace NDV7Z
