// The stream through which the archive library reads an archive file.
#pragma once

#include "archive/read_ahead.h"
#include "tarvolo/archive_library.h"
#include "tarvolo/object.h"

namespace NDV7Z {

/// Whether an object answers the interfaces that only our build of the library asks for.
enum class Extensions { Hidden, Offered };

class CInFileStream
    : public LibraryObject<IInStream, IOutStream, NSevenZip::IExpandInStream, IStreamGetSize> {
public:
    explicit CInFileStream(Extensions extensions) : extensions_(extensions) {}

    HRESULT Open(StringView path, FileJoining joining = FileJoining::None);
    const std::optional<String>& MissingPart() const { return file_.MissingPart(); }
    /// See `JoinedFile::HoldExclusively`.
    HRESULT HoldExclusively() const { return file_.HoldExclusively(); }
    void ShareWithReaders() const { file_.ShareWithReaders(); }

    /// Moves at most 4 MiB. A short read near the one before is served from a window read ahead.
    HRESULT Read(void* data, uint32_t size, uint32_t* done) noexcept override;
    HRESULT Seek(int64_t offset, uint32_t origin, uint64_t* position) noexcept override;
    HRESULT GetSize(uint64_t* size) noexcept override;

    /// Both are refused: the file is open for reading.
    HRESULT Write(const void* data, uint32_t size, uint32_t* done) noexcept override;
    HRESULT SetSize(uint64_t) noexcept override { return StatusOf(SystemError::AccessDenied); }

    HRESULT GetPositionInfo(uint64_t* start, uint64_t* current, uint64_t* size) noexcept override;
    HRESULT SeekFromStart(uint64_t start, uint64_t offset) noexcept override;

private:
    void* FindFace(const GUID& id) noexcept override;

    const Extensions extensions_;
    JoinedFile file_;
    ReadAheadFile ahead_{file_};
    uint64_t position_ = 0;
};

} // namespace NDV7Z
