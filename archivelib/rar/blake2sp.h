// BLAKE2sp: eight BLAKE2s leaves, each taking every eighth block of 64 bytes, under one root. RAR 5 checks
// items with it in place of CRC-32.
#pragma once

#include "tarvolo/types.h"

#include <array>

namespace NRar5 {

class Blake2sp {
public:
    static constexpr size_t kDigestSize = 32;
    using Digest = std::array<uint8_t, kDigestSize>;

    Blake2sp();

    void Update(ByteView bytes);
    /// Ends the hash: call it once.
    Digest Final();

private:
    static constexpr size_t kLeaves = 8;
    static constexpr size_t kBlockSize = 64;

    struct State {
        std::array<uint32_t, 8> h;
        uint64_t counter = 0;
        std::array<uint8_t, kBlockSize> block{};
        size_t fill = 0;
        bool lastNode = false;

        State(uint32_t nodeOffset, uint32_t nodeDepth, bool isLastNode);
        /// Keeps the last block back, since only the block that ends the input is compressed as final.
        void Update(ByteView bytes);
        Digest Final();
        void Compress(bool final);
    };

    std::array<State, kLeaves> leaves_;
    std::array<uint8_t, kLeaves * kBlockSize> stripe_{};
    size_t fill_ = 0;
};

} // namespace NRar5
