/*
 * Hashes in a tree of two levels. `Blake2sp::Update` deals the input out in stripes of 512 bytes,
 * 64 to each leaf, and `State::Update` gathers a node's blocks and passes full ones to `Compress`,
 * which stirs them into the node's words through `Mix`. Both levels hold a full buffer back until
 * more input comes. `Blake2sp::Final` hands out the rest, closes the leaves in order and hashes
 * their digests in the root. The states are used up by that.
 */
#include "archivelib/rar/blake2sp.h"

#include "frame/bytes.h"
#include "frame/endian.h"

namespace NRar5 {
namespace {

constexpr std::array<uint32_t, 8> kInitial{0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                           0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// One row for each of the ten rounds, a permutation of the 16 message words. `Compress` takes a
// row in pairs, one pair for each call of `Mix`.
constexpr uint8_t kSchedule[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4},
    {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13},
    {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11},
    {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5},
    {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr uint32_t kFanout = 8;
constexpr uint32_t kDepth = 2;

// The sums wrap modulo 2^32, as the hash demands. Each statement uses what the one before it
// changed, so their order is part of the result.
void Mix(std::array<uint32_t, 16>& v, size_t a, size_t b, size_t c, size_t d, uint32_t x, uint32_t y)
{
    v[a] += v[b] + x;
    v[d] = std::rotr(v[d] ^ v[a], 16);
    v[c] += v[d];
    v[b] = std::rotr(v[b] ^ v[c], 12);
    v[a] += v[b] + y;
    v[d] = std::rotr(v[d] ^ v[a], 8);
    v[c] += v[d];
    v[b] = std::rotr(v[b] ^ v[c], 7);
}

} // namespace

// Nodes differ in these words alone: the first gets 0x02080020 in every node, the third tells the
// leaves apart, and the root's depth of 1 makes the fourth 0x20010000 instead of 0x20000000.
Blake2sp::State::State(uint32_t nodeOffset, uint32_t nodeDepth, bool isLastNode)
    : h(kInitial), lastNode(isLastNode)
{
    // The parameter block: digest size, no key, fanout and depth; the node offset; depth and inner size.
    h[0] ^= kDigestSize | kFanout << 16 | kDepth << 24;
    h[2] ^= nodeOffset;
    h[3] ^= nodeDepth << 16 | kDigestSize << 24;
}

void Blake2sp::State::Compress(bool final)
{
    std::array<uint32_t, 16> m;
    for (size_t at = 0; at < m.size(); ++at)
        m[at] = *RecordAt<Le32>(block, at * 4);
    std::array<uint32_t, 16> v;
    std::ranges::copy(h, v.begin());
    std::ranges::copy(kInitial, v.begin() + 8);
    // The counter must already include the block at hand, so callers add to it before they call.
    v[12] ^= static_cast<uint32_t>(counter);
    v[13] ^= static_cast<uint32_t>(counter >> 32);
    if (final) {
        v[14] = ~v[14];
        if (lastNode)
            v[15] = ~v[15];
    }
    for (const auto& s : kSchedule) {
        Mix(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        Mix(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        Mix(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        Mix(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        Mix(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        Mix(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        Mix(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        Mix(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (size_t at = 0; at < h.size(); ++at)
        h[at] ^= v[at] ^ v[at + 8];
}

void Blake2sp::State::Update(ByteView bytes)
{
    while (!bytes.empty()) {
        // Bytes are left at this point, so the full block is surely not the last. After 64 bytes
        // `fill` is 64 and nothing is compressed; the 65th byte sets it off, with a counter of 64.
        if (fill == kBlockSize) {
            counter += kBlockSize;
            Compress(false);
            fill = 0;
        }
        const size_t taken = std::min(bytes.size(), kBlockSize - fill);
        std::copy_n(bytes.begin(), taken, block.begin() + fill);
        fill += taken;
        bytes = bytes.subspan(taken);
    }
}

Blake2sp::Digest Blake2sp::State::Final()
{
    // Real bytes are counted, the padding is not: after 100 bytes the counter goes from 64 to 100.
    // With no input at all, one block of zeros is compressed with a counter of 0.
    counter += fill;
    // Clears what an earlier block left behind the fill.
    std::fill(block.begin() + fill, block.end(), uint8_t{0});
    Compress(true);
    Digest digest;
    for (size_t at = 0; at < h.size(); ++at)
        std::ranges::copy(BytesOf(Le32(h[at])), digest.begin() + at * 4);
    return digest;
}

Blake2sp::Blake2sp()
    : leaves_{State(0, 0, false), State(1, 0, false), State(2, 0, false), State(3, 0, false),
              State(4, 0, false), State(5, 0, false), State(6, 0, false), State(7, 0, true)}
{
}

void Blake2sp::Update(ByteView bytes)
{
    // Whole stripes go straight to the leaves; the rest waits, so that each leaf sees its own blocks.
    while (!bytes.empty()) {
        if (fill_ == 0 && bytes.size() > stripe_.size()) {
            for (size_t leaf = 0; leaf < kLeaves; ++leaf)
                leaves_[leaf].Update(bytes.subspan(leaf * kBlockSize, kBlockSize));
            bytes = bytes.subspan(stripe_.size());
            continue;
        }
        const size_t taken = std::min(bytes.size(), stripe_.size() - fill_);
        std::copy_n(bytes.begin(), taken, stripe_.begin() + fill_);
        fill_ += taken;
        bytes = bytes.subspan(taken);
        // A full stripe may thus stay over between calls. The next call then takes 0 bytes, comes
        // here with input left and empties the stripe before it goes on.
        if (fill_ == stripe_.size() && !bytes.empty()) {
            for (size_t leaf = 0; leaf < kLeaves; ++leaf)
                leaves_[leaf].Update(ByteView(stripe_).subspan(leaf * kBlockSize, kBlockSize));
            fill_ = 0;
        }
    }
}

Blake2sp::Digest Blake2sp::Final()
{
    for (size_t leaf = 0; leaf < kLeaves; ++leaf) {
        // Clamped, so that leaves beyond the rest get an empty view. With 100 bytes waiting, leaf
        // 0 gets 64, leaf 1 gets 36 and the others start at 100 with none.
        const size_t start = std::min(fill_, leaf * kBlockSize);
        leaves_[leaf].Update(ByteView(stripe_).subspan(start, std::min(fill_ - start, kBlockSize)));
    }
    State root(0, 1, true);
    for (State& leaf : leaves_)
        root.Update(leaf.Final());
    return root.Final();
}

} // namespace NRar5
