#pragma once

#include "archivelib/index/spool.h"

#include <list>
#include <map>

namespace NArchiveLib {

/// The items of one archive that were decoded and found good. Those in the spool are its index, and stay as
/// long as this does. Of the small ones, the few that were read last are kept in memory.
class DecodedItems {
public:
    static constexpr uint64_t kLargestInMemory = 4 * MiB;

    enum class Place { Memory, Spool };

    /// Makes the spool, unless it is there.
    HRESULT PrepareSpool();

    /// One item is added at a time. It is held only from `Commit` on; `Abandon` leaves no trace of it.
    HRESULT Begin(uint32_t index, Place place);
    HRESULT Add(ByteView data);
    HRESULT Commit();
    void Abandon();

    bool Holds(uint32_t index) const;
    /// A chunk of an item that is held, valid until the next call of any kind.
    HRESULT GetChunk(uint32_t index, uint64_t number, ByteView& chunk);

private:
    struct SpooledItem {
        uint64_t firstChunk;
        uint64_t size;
    };

    struct MemoryItem {
        uint32_t index;
        Bytes data;
    };

    struct NewItem {
        uint32_t index;
        std::optional<SpooledItem> spooled;
        Bytes data; ///< What is not in the spool yet.
    };

    HRESULT GetSpooledChunk(const SpooledItem& item, uint64_t number, ByteView& chunk);

    std::optional<Spool> spool_;
    std::map<uint32_t, SpooledItem> spooled_;
    std::list<MemoryItem> inMemory_; ///< The one read last comes first.
    std::optional<NewItem> new_;

    Bytes lastChunk_;
    std::optional<uint64_t> lastChunkNumber_;
};

} // namespace NArchiveLib
