// The two kinds of block in a RAR stream, as the packer writes them.
#pragma once

#include "archivelib/rar/lz_format.h"
#include "archivelib/rar/ppm_decoder.h"

namespace NTest {

/// The highest bit of a byte first.
struct BitWriter {
    Bytes bytes;
    unsigned freeBits = 0;
    std::vector<size_t> itemEnds;

    void Put(uint32_t value, unsigned count);
    void PutBytes(ByteView added);
    void FillByte() { freeBits = 0; }
    void EndItem();
};

/// The Huffman code for the counts of some symbols, with no word longer than a decoder takes.
class HuffmanCode {
public:
    explicit HuffmanCode(std::vector<uint32_t> counts);

    const Bytes& Lengths() const { return lengths_; }
    void Put(BitWriter& out, size_t symbol) const { out.Put(words_[symbol], lengths_[symbol]); }

private:
    static Bytes Depths(const std::vector<uint32_t>& counts);

    Bytes lengths_;
    std::vector<uint32_t> words_;
};

/// Writes the word lengths of a block's codes in the code for them, each as its difference to `previous`
/// (none: to zeros).
void WriteWordLengths(BitWriter& out, ByteView lengths, ByteView previous);

class RarBlockWriter {
public:
    virtual void Begin() = 0;
    virtual void AddLiteral(uint8_t byte) = 0;
    /// False when this kind of block has no way to say it. No match is longer than 257.
    virtual bool AddMatch(uint32_t distance, uint32_t length) = 0;
    virtual void AddFilterRecord(ByteView record) = 0;
    virtual void End(NRar::BlockEvent event) = 0;

protected:
    ~RarBlockWriter() = default;
};

/// Collects a block, and writes it at its end in codes that are made for it.
class LzBlockWriter final : public RarBlockWriter {
public:
    explicit LzBlockWriter(BitWriter& out) : out_(out) {}

    void Begin() override { tokens_.clear(); }
    void AddLiteral(uint8_t byte) override { AddSymbol(kMain, byte); }
    bool AddMatch(uint32_t distance, uint32_t length) override;
    void AddFilterRecord(ByteView record) override;
    void End(NRar::BlockEvent event) override;

private:
    enum Kind : uint8_t { kMain, kDistance, kLow, kLength, kPlain, kItemEnd };

    struct Token {
        Kind kind;
        uint8_t bits;
        uint32_t value;
    };

    void AddSymbol(Kind code, size_t symbol) { tokens_.push_back({code, 0, static_cast<uint32_t>(symbol)}); }
    void AddPlain(uint32_t value, uint8_t bits) { tokens_.push_back({kPlain, bits, value}); }
    void AddInSlot(Kind code, unsigned firstSymbol, std::span<const NRar::Slot> slots, uint32_t value);
    void JoinEqualLowBits();
    void WriteBlock();

    BitWriter& out_;
    std::vector<Token> tokens_;
    Bytes previousLengths_;
    std::array<uint32_t, NRar::kRecentDistanceCount> distances_{};
    uint32_t length_ = 0;
};

/// Drives the decoder's own model, so only another program can tell whether that is right.
class PpmBlockWriter final : public RarBlockWriter {
public:
    PpmBlockWriter(BitWriter& out, unsigned order, unsigned memoryMiB)
        : out_(out), order_(order), memoryMiB_(memoryMiB)
    {
    }

    void Begin() override;
    void AddLiteral(uint8_t byte) override;
    bool AddMatch(uint32_t distance, uint32_t length) override;
    void AddFilterRecord(ByteView record) override;
    void End(NRar::BlockEvent event) override;

private:
    void Encode(uint8_t byte);
    void AddCommand(NRar::PpmCommand command, ByteView arguments = {});

    BitWriter& out_;
    const unsigned order_;
    const unsigned memoryMiB_;
    bool hasModel_ = false;
    NRar::PpmModel model_;
    NRar::CoderInterval interval_;
};

} // namespace NTest
