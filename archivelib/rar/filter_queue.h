// A filter record, in the midst of a block, announces a stretch further on and the program to pass it
// through. It is a byte of flags, its size where the flags cannot hold that, and then, as bits:
//
//     program number, start, length, registers, program, data for the program
//
// The flags say which are there; the program is, when its number is new.
#pragma once

#include "archivelib/rar/block_decoder.h"
#include "archivelib/rar/filters.h"

#include <deque>

namespace NRar {

enum RecordFlags : uint8_t {
    kRecordSizeMask = 0x07, ///< The size less one, but for the two highest values.
    kRecordHasRegisters = 0x10,
    kRecordHasLength = 0x20, ///< Else it is that of the program's last use.
    kRecordStartsLater = 0x40,
    kRecordHasNumber = 0x80, ///< Counted from 1; 0 forgets all programs. Else it is the last one used.
};

inline constexpr uint8_t kRecordSizeInByte = 6; ///< Less 7.
inline constexpr uint8_t kRecordSizeInWord = 7;
inline constexpr uint32_t kRecordLaterStart = 258;
inline constexpr unsigned kRegisterCount = 7;

/// Stands between the window and an item's output: it keeps the filters that were announced, and holds back
/// their stretches until they are complete. It reads the records of versions 2.9 to 4 itself.
class FilterQueue {
public:
    /// Forgets the programs, which the items of a solid stream share.
    void Reset();
    void BeginItem(uint64_t position);

    /// Reads a record that stands at a position of the window. S_FALSE when it is damaged, E_NOTIMPL when
    /// its program is none of the standard ones.
    HRESULT ReadRecord(BlockDecoder& block, BitReader& bits, uint64_t position);

    /// Holds back a stretch for a filter. S_FALSE when it is longer than the window holds back, or overlaps
    /// those before in another way than covering the same bytes.
    HRESULT Add(uint64_t begin, uint64_t end, const Filter& filter) { return Enqueue({begin, end, filter}); }

    /// Writes what is ready of the window up to `end`. Any result but S_OK ends the item.
    HRESULT Write(const Window& window, uint64_t end, ISequentialOutStream& out);
    uint64_t WrittenUpTo() const { return writtenUpTo_; }

private:
    struct Program {
        FilterKind kind;
        uint32_t lastLength;
    };

    struct Stretch {
        uint64_t begin;
        uint64_t end;
        Filter filter;
    };

    HRESULT ParseRecord(uint8_t flags, BitReader& record, uint64_t position);
    HRESULT Enqueue(const Stretch& stretch);
    HRESULT WriteFirstStretch(const Window& window, ISequentialOutStream& out);

    std::vector<Program> programs_;
    size_t lastProgram_ = 0;
    std::deque<Stretch> waiting_; ///< In order; those that overlap cover the same bytes.
    uint64_t itemBegin_ = 0;
    uint64_t writtenUpTo_ = 0;
};

} // namespace NRar
