// Compresses items by the method of RAR 5: real matches from a hash chain, codes made for each block, and a
// filter over all of an item if asked. It aims at using all of the format, not at small results.
#pragma once

#include "frame/bytes.h"

#include <memory>

namespace NTest {

enum class Rar5Filter { None, Delta, E8, E8E9, Arm };

struct Rar5PackSettings {
    uint64_t dictionarySize = 1u << 22; ///< A power of two from 128 KiB up.
    Rar5Filter filter = Rar5Filter::None;
    uint32_t deltaChannels = 3; ///< 1 to 32.
};

/// Packs the items of one compressed stream in order; a solid archive packs all its items with one packer.
class Rar5Packer {
public:
    explicit Rar5Packer(Rar5PackSettings settings);
    ~Rar5Packer();

    /// The packed bytes of the next item.
    Bytes Pack(ByteView item);
    /// The file header's compression-information value.
    uint64_t CompressionInfo(bool solidContinuation) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace NTest
