// Opening a file as a chain of archives, each inside the one before: `x.7z.001`, then the `x.7z` that its
// volumes make up. The last is the one that the user means.
#pragma once

#include "archive/framework/format_search.h"

#include <unordered_map>
#include <unordered_set>

namespace NFramework {

/// The library's open callback, and what it can tell of why an open failed.
struct OpenCallback : NSevenZip::IArchiveOpenCallback {
    virtual bool WasPasswordAsked() const = 0;
    virtual bool WasVolumeMissing() const = 0;
    /// Whether the library reads from other files besides the one that was named.
    virtual bool HasFurtherVolumes() const = 0;
};

/// One opened archive. Its properties come with the engine's strings.
struct CArc {
    ComPtr<NSevenZip::IInArchive> archive;
    uint32_t formatIndex = 0;
    const ArchiveFormat* format = nullptr;
    /// For an item that has no name, as in a gzip file.
    String defaultName;
    /// The library takes every index on trust, so whoever passes one on checks it against this.
    uint32_t itemCount = 0;
    /// Why there may be more items than those: it is cut off, lacks a volume or has damaged headers.
    HRESULT damage = S_OK;
    /// Where the archive begins in the stream that the link was given, when the handler reads from there on
    /// only: its positions count from this offset.
    uint64_t tailOffset = 0;
    /// With a tail offset, the stream whose first bytes, such as a self-extractor's program, come before the
    /// archive.
    ComPtr<IInStream> prefixSource;
    /// Of each hard link that has no data of its own, as in a tar file, the file before it that it names.
    std::unordered_map<uint32_t, uint32_t> hardLinkOriginals;
    /// Those that name no file before them, and so have nothing to give.
    std::unordered_set<uint32_t> orphanHardLinks;

    HRESULT GetItemProperty(uint32_t index, PROPID id, PropVariant& value) const;
    HRESULT GetArchiveProperty(PROPID id, PropVariant& value) const;
    /// Empty after a failure.
    PropVariant ItemProperty(uint32_t index, PROPID id) const;
    PropVariant ArchiveProperty(PROPID id) const;
};

/// After a failed open the link is empty.
class CArchiveLink {
public:
    /// The registry must outlive the link.
    explicit CArchiveLink(const CCodecs& codecs) : codecs_(codecs) {}
    CArchiveLink(const CArchiveLink&) = delete;
    CArchiveLink& operator=(const CArchiveLink&) = delete;
    ~CArchiveLink() { Close(); }

    /// Tries every format that the file may have. S_FALSE when none opens it. A damaged archive opens if it
    /// still has items, so that they can be saved. `archiveStart` is where the caller has seen an archive
    /// begin, if not at 0: any format whose signature stands there is tried there too.
    HRESULT Open(IInStream& stream, StringView fileName, OpenCallback& callback, uint64_t archiveStart = 0);
    /// Tries one format, on the archive that begins at `start`, and answers its result, which may be one of
    /// the library's own. A damaged archive does not open: mounted, it would pass for a sound one with fewer
    /// items.
    HRESULT OpenAs(uint32_t formatIndex, uint64_t start, IInStream& stream, StringView fileName,
                   OpenCallback& callback);
    void Close();

    /// Null when nothing is open.
    const CArc* Last() const { return arcs_.empty() ? nullptr : &arcs_.back(); }
    /// Whether the last archive is spread over several files.
    bool HasVolumes() const { return hasVolumes_; }
    /// Whether the last archive lies in the named file as it is, so that its offsets are the file's.
    bool IsPlainFile() const { return arcs_.size() == 1 && !hasVolumes_ && arcs_[0].tailOffset == 0; }
    /// Of an archive in volumes that the library numbers, such as a ZIP file split into disks, which lies in
    /// its files as it is: how many there are, the one that was opened being the last.
    std::optional<uint32_t> DiskCount() const;

private:
    HRESULT OpenChain(IInStream& stream, StringView fileName, OpenCallback& callback, uint64_t archiveStart);
    HRESULT OpenAnyFormat(IInStream& stream, StringView fileName, OpenCallback& callback,
                          uint64_t archiveStart);
    HRESULT OpenFirstOf(std::span<const Candidate> candidates, IInStream& stream, StringView fileName,
                        OpenCallback& callback);
    HRESULT OpenCandidate(const Candidate& candidate, uint64_t maxStartOffset, IInStream& stream,
                          StringView fileName, OpenCallback& callback, HRESULT& damage);

    const CCodecs& codecs_;
    std::vector<CArc> arcs_;
    bool hasVolumes_ = false;
};

} // namespace NFramework
