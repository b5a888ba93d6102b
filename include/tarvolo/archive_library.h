// The contract between the engine and the archive library `7z.so`: 7-Zip's binary interface, and what our
// build adds to it. A host does not need it.
//
// On this side strings are 32-bit `wchar_t` and item paths are joined by `/`.
#pragma once

#include "tarvolo/callbacks.h"

namespace NSevenZip {

using BSTR = wchar_t*;
using Bstr = BasicBstr<wchar_t>;
using PROPVARIANT = TaggedValue<wchar_t>;
using PropVariant = BasicPropVariant<wchar_t>;

struct IProgress : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(0, 0x05);

    virtual HRESULT SetTotal(uint64_t total) noexcept = 0;
    virtual HRESULT SetCompleted(const uint64_t* completed) noexcept = 0;
};

struct ICompressProgressInfo : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(4, 0x04);

    virtual HRESULT SetRatioInfo(const uint64_t* inSize, const uint64_t* outSize) noexcept = 0;
};

struct ICompressCoder : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(4, 0x05);

    /// A decoder answers S_FALSE for bad data and E_NOTIMPL for an unsupported method.
    virtual HRESULT Code(ISequentialInStream* in, ISequentialOutStream* out, const uint64_t* inSize,
                         const uint64_t* outSize, ICompressProgressInfo* progress) noexcept = 0;
};

struct ICompressSetDecoderProperties2 : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(4, 0x22);

    virtual HRESULT SetDecoderProperties2(const uint8_t* data, uint32_t size) noexcept = 0;
};

struct ICompressCodecsInfo : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(4, 0x60);

    virtual HRESULT GetNumMethods(uint32_t* count) noexcept = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT CreateDecoder(uint32_t index, const GUID* face, void** out) noexcept = 0;
    virtual HRESULT CreateEncoder(uint32_t index, const GUID* face, void** out) noexcept = 0;
};

struct ICryptoGetTextPassword : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(5, 0x10);

    virtual HRESULT CryptoGetTextPassword(BSTR* password) noexcept = 0;
};

struct ICryptoGetTextPassword2 : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(5, 0x11);

    virtual HRESULT CryptoGetTextPassword2(int32_t* defined, BSTR* password) noexcept = 0;
};

struct ISetProperties : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x03);

    virtual HRESULT SetProperties(const wchar_t* const* names, const PROPVARIANT* values,
                                  uint32_t count) noexcept = 0;
};

struct IArchiveOpenCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x10);

    virtual HRESULT SetTotal(const uint64_t* files, const uint64_t* bytes) noexcept = 0;
    virtual HRESULT SetCompleted(const uint64_t* files, const uint64_t* bytes) noexcept = 0;
};

/// Why the library asks for an item's stream.
enum AskMode : int32_t { kAskExtract = 0, kAskTest = 1, kAskSkip = 2 };

struct IArchiveExtractCallback : IProgress {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x20);

    virtual HRESULT GetStream(uint32_t index, ISequentialOutStream** out, int32_t askMode) noexcept = 0;
    virtual HRESULT PrepareOperation(int32_t askMode) noexcept = 0;
    /// An `NDVModule::ItemResult`.
    virtual HRESULT SetOperationResult(int32_t result) noexcept = 0;
};

struct IArchiveOpenVolumeCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x30);

    virtual HRESULT GetProperty(PROPID id, PROPVARIANT* value) noexcept = 0;
    /// S_FALSE when there is no such volume.
    virtual HRESULT GetStream(const wchar_t* name, IInStream** out) noexcept = 0;
};

struct IInArchiveGetStream : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x40);

    virtual HRESULT GetStream(uint32_t index, ISequentialInStream** out) noexcept = 0;
};

struct IArchiveOpenSetSubArchiveName : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x50);

    virtual HRESULT SetSubArchiveName(const wchar_t* name) noexcept = 0;
};

struct IInArchive : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x60);

    /// S_FALSE when the stream is of another format.
    virtual HRESULT Open(IInStream* stream, const uint64_t* maxStartOffset,
                         IArchiveOpenCallback* callback) noexcept = 0;
    virtual HRESULT Close() noexcept = 0;
    virtual HRESULT GetNumberOfItems(uint32_t* count) noexcept = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT Extract(const uint32_t* indices, uint32_t count, int32_t testMode,
                            IArchiveExtractCallback* callback) noexcept = 0;
    virtual HRESULT GetArchiveProperty(PROPID id, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT GetNumberOfProperties(uint32_t* count) noexcept = 0;
    virtual HRESULT GetPropertyInfo(uint32_t index, BSTR* name, PROPID* id, VARTYPE* type) noexcept = 0;
    virtual HRESULT GetNumberOfArchiveProperties(uint32_t* count) noexcept = 0;
    virtual HRESULT GetArchivePropertyInfo(uint32_t index, BSTR* name, PROPID* id,
                                           VARTYPE* type) noexcept = 0;
};

/// The properties that are bytes. They belong to the archive, and are null for an item that has none.
struct IArchiveGetRawProps : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x70);

    virtual HRESULT GetParent(uint32_t index, uint32_t* parent, uint32_t* parentType) noexcept = 0;
    virtual HRESULT GetRawProp(uint32_t index, PROPID id, const void** data, uint32_t* size,
                               uint32_t* type) noexcept = 0;
    virtual HRESULT GetNumRawProps(uint32_t* count) noexcept = 0;
    virtual HRESULT GetRawPropInfo(uint32_t index, BSTR* name, PROPID* id) noexcept = 0;
};

struct IArchiveUpdateCallback : IProgress {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x80);

    virtual HRESULT GetUpdateItemInfo(uint32_t index, int32_t* newData, int32_t* newProperties,
                                      uint32_t* indexInArchive) noexcept = 0;
    virtual HRESULT GetProperty(uint32_t index, PROPID id, PROPVARIANT* value) noexcept = 0;
    virtual HRESULT GetStream(uint32_t index, ISequentialInStream** out) noexcept = 0;
    virtual HRESULT SetOperationResult(int32_t result) noexcept = 0;
};

struct IArchiveUpdateCallback2 : IArchiveUpdateCallback {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x82);

    virtual HRESULT GetVolumeSize(uint32_t index, uint64_t* size) noexcept = 0;
    virtual HRESULT GetVolumeStream(uint32_t index, ISequentialOutStream** out) noexcept = 0;
};

struct IOutArchive : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0xA0);

    virtual HRESULT UpdateItems(ISequentialOutStream* out, uint32_t count,
                                IArchiveUpdateCallback* callback) noexcept = 0;
    virtual HRESULT GetFileTimeType(uint32_t* type) noexcept = 0;
};

/// The properties of a format, for `GetHandlerProperty2`.
enum FormatProperty : PROPID {
    kFormatName = 0,
    kFormatClassId = 1, ///< 16 bytes in a BSTR.
    kFormatExtensions = 2,
    kFormatAddedExtensions = 3,
    kFormatCanUpdate = 4,
    kFormatSignature = 6,
    kFormatSignatures = 7, ///< Several, each behind a length byte.
    kFormatSignatureOffset = 8,
    kFormatFlags = 11,
};

/// Bits of `kFormatFlags`.
enum FormatFlag : uint32_t {
    kFormatMayFollowStub = 1 << 3, ///< The archive need not begin where the file does.
    /// Behind a stub, the handler reads the archive from where the stream stands, and its positions are the
    /// stream's. Any other takes the start of the stream for the start of the archive.
    kFormatTakesGlobalOffset = 1 << 5,
    kFormatIsProgram = 1 << 9, ///< A file of this format may be the stub of another.
};

/// The properties of a compression method, for `GetMethodProperty`.
enum MethodProperty : PROPID {
    kMethodId = 0,
    kMethodName = 1,
    kMethodHasDecoder = 7,
    kMethodHasEncoder = 8,
};

/// The module property that is 0 when interfaces have no destructor slots, as declared here.
TARVOLO_LOCAL inline constexpr PROPID kModuleInterfaceType = 0;

enum IsArcResult : uint32_t { kIsArcNo = 0, kIsArcYes = 1, kIsArcNeedsMore = 2 };
using IsArcFunction = uint32_t(const uint8_t* bytes, size_t size);

/// The library's exports, by name.
namespace NExports {
using CreateObject = HRESULT(const GUID* classId, const GUID* face, void** out);
using GetModuleProp = HRESULT(PROPID id, PROPVARIANT* value);
using GetNumberOfFormats = HRESULT(uint32_t* count);
using GetHandlerProperty = HRESULT(PROPID id, PROPVARIANT* value);
using GetHandlerProperty2 = HRESULT(uint32_t index, PROPID id, PROPVARIANT* value);
using GetIsArc = HRESULT(uint32_t index, IsArcFunction** function);
using GetNumberOfMethods = HRESULT(uint32_t* count);
using GetMethodProperty = HRESULT(uint32_t index, PROPID id, PROPVARIANT* value);
using CreateDecoder = HRESULT(uint32_t index, const GUID* face, void** out);
using CreateEncoder = HRESULT(uint32_t index, const GUID* face, void** out);
using GetHashers = HRESULT(IUnknown** out);
using SetCaseSensitive = HRESULT(int32_t sensitive);
using SetCodecs = HRESULT(ICompressCodecsInfo* codecs);
} // namespace NExports

/// Older libraries have destructor slots in their interfaces, so every call would reach the wrong method.
/// `getModuleProp` is null for a library without that export.
inline bool HasOurInterfaceShape(NExports::GetModuleProp* getModuleProp)
{
    PropVariant type;
    return getModuleProp && Succeeded(getModuleProp(kModuleInterfaceType, type.Put())) && type.UInt32() == 0u;
}

// From here on: what only our build of the library knows.

// Results of opening and updating the format "Qpa".
TARVOLO_LOCAL inline constexpr HRESULT kQpaMultiVolumeUpdate{0xFE01};
TARVOLO_LOCAL inline constexpr HRESULT kQpaVersionNotSupported{0xFE10};
TARVOLO_LOCAL inline constexpr HRESULT kQpaHeaderInvalid{0xFE11};
TARVOLO_LOCAL inline constexpr HRESULT kQpaCommentInvalid{0xFE12}; ///< A warning.
TARVOLO_LOCAL inline constexpr HRESULT kQpaCrcOrPassword{0xFE13};

// Results of opening the formats "IndexRar", "IndexZip" and "IndexWim".
TARVOLO_LOCAL inline constexpr HRESULT kIndexMethodNotMountable{0xFFFD};
TARVOLO_LOCAL inline constexpr HRESULT kIndexVersionNotMountable{0xFFFE};

/// The test mode that makes `Extract(&key, 0, kIndexQuery, nullptr)` ask whether an index is to be built.
TARVOLO_LOCAL inline constexpr int32_t kIndexQuery = 4095;
TARVOLO_LOCAL inline constexpr HRESULT kIndexNotNeeded{0};
TARVOLO_LOCAL inline constexpr HRESULT kIndexNeeded{1}; ///< So is any result that is not named here.
TARVOLO_LOCAL inline constexpr HRESULT kIndexImpossible{0xFFFF};

enum class IndexKeyRule { Plain, Zip };

/// Names an item in that query. A solid archive has one key: the sum of its items' CRCs.
constexpr uint32_t IndexKeyOf(IndexKeyRule rule, uint32_t item, uint32_t crc, uint32_t mtimeLow,
                              uint32_t packedSizeLow)
{
    // An encrypted ZIP item may have no CRC.
    constexpr uint32_t kScramble = 0x6A3FC215;
    return crc + item + (rule == IndexKeyRule::Zip && crc == 0 ? mtimeLow ^ packedSizeLow ^ kScramble : 0);
}

/// Answered by the stream of an archive file.
struct IExpandInStream : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(3, 0x0E);

    virtual HRESULT GetPositionInfo(uint64_t* start, uint64_t* current, uint64_t* size) noexcept = 0;
    virtual HRESULT SeekFromStart(uint64_t start, uint64_t offset) noexcept = 0;
};

/// Answered by the extract callbacks of a mounted archive, which want only a window of an item.
struct IExpandExtractCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(3, 0x0F);

    virtual HRESULT GetOutPosition(uint64_t* position) noexcept = 0;
    /// While it is 0, writes are accepted and dropped.
    virtual HRESULT SetWriteEnabled(uint32_t enabled) noexcept = 0;
    /// The offset in the item of the first byte that is wanted.
    virtual uint64_t GetWindowStart() noexcept = 0;
    /// Announces the range of the item that the library is about to write.
    virtual HRESULT SetCacheRange(uint64_t from, uint64_t to) noexcept = 0;
};

/// Answered by the update callback.
struct IExpandUpdateCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x1E);

    virtual HRESULT QueryUpdateValue(uint32_t value, uint32_t* out) noexcept = 0;
    virtual HRESULT Unused4() noexcept { return E_NOTIMPL; }
    virtual uint32_t QueryOptionFlag() noexcept = 0;
};

/// Answered by the open callback.
struct IExpandOpenCallback : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = ArchiveLibraryIid(6, 0x1F);

    virtual HRESULT GetArchiveSizeLow(uint32_t* size) noexcept = 0;
    /// The result itself is the answer: 1 or 0.
    virtual HRESULT IsSelfExtractor() noexcept = 0;
    virtual HRESULT SetOpenValue(uint32_t value) noexcept = 0;
    virtual HRESULT Unused6() noexcept { return E_NOTIMPL; }
    virtual HRESULT IsMountOpen(uint32_t* mountOpen) noexcept = 0;
    virtual HRESULT SetOpenError(HRESULT status) noexcept = 0;
};

/// The class that `CreateObject` makes an `IRarCommentReader` of.
TARVOLO_LOCAL inline constexpr GUID kRarCommentReaderClass = MakeGuid("6B1F0C52-93D4-4E7A-A8C1-5D20E7F4B901");

struct IRarCommentReader : IUnknown {
    TARVOLO_LOCAL static constexpr GUID iid = MakeGuid("6B1F0C52-93D4-4E7A-A8C1-5D20E7F4B902");

    /// S_FALSE when the archive has no comment that can be read. `passwords`, which may be null, is asked
    /// when the headers are encrypted.
    virtual HRESULT ReadComment(IInStream* archive, ICryptoGetTextPassword* passwords,
                                BSTR* comment) noexcept = 0;
};

} // namespace NSevenZip
