// A greedy packer: at each place it takes the longest match, among the near offsets and the latest places
// that begin with the same four bytes.

#include "diskimage/volformat/generator/aplib_packer.h"

#include "diskimage/volformat/aplib.h"

#include <bit>
#include <unordered_map>

namespace NVOL {
namespace {

using namespace NAplib;

struct Match {
    size_t offset = 0;
    size_t length = 0;
};

class MatchFinder {
public:
    explicit MatchFinder(ByteView data) : data_(data) {}

    /// Of two that are equally long, the nearer.
    Match LongestAt(size_t position) const
    {
        Match best;
        const auto consider = [&](size_t offset) {
            if (const size_t length = LengthAt(position, offset); length > best.length)
                best = {offset, length};
        };
        for (size_t offset = 1; offset < kShortOffsetLimit && offset <= position; ++offset)
            consider(offset);
        if (const auto found = places_.find(KeyAt(position)); found != places_.end()) {
            const std::vector<size_t>& places = found->second;
            for (size_t age = 1; age <= std::min(places.size(), kMostTries); ++age)
                consider(position - places[places.size() - age]);
        }
        return best;
    }

    /// Only the ends of a long stretch are noted: the templates are mostly runs of one byte.
    void Note(size_t position, size_t length)
    {
        const size_t end = position + length;
        for (size_t place = position; place < end; ++place) {
            if (place == position + kNotedEnd)
                place = std::max(place, end - kNotedEnd);
            places_[KeyAt(place)].push_back(place);
        }
    }

private:
    static constexpr size_t kMostTries = 64;
    static constexpr size_t kNotedEnd = 64;

    uint32_t KeyAt(size_t position) const { return RecordAt<uint32_t>(data_, position).value_or(0); }

    size_t LengthAt(size_t position, size_t offset) const
    {
        constexpr size_t kStride = 256;
        const uint8_t* const start = &data_[position];
        const uint8_t* const end = data_.data() + data_.size();
        const uint8_t* next = start;
        while (static_cast<size_t>(end - next) >= kStride && std::memcmp(next, next - offset, kStride) == 0)
            next += kStride;
        return std::mismatch(next, end, next - offset).first - start;
    }

    ByteView data_;
    std::unordered_map<uint32_t, std::vector<size_t>> places_;
};

class CodeWriter {
public:
    explicit CodeWriter(uint8_t firstByte) : packed_{firstByte} {}

    void Byte(uint8_t byte)
    {
        if (byte == 0) {
            PutBits("111");
            for (int bit = 0; bit < kSingleByteOffsetBits; ++bit)
                PutBit(false);
        } else {
            PutBits("0");
            packed_.push_back(byte);
        }
        afterMatch_ = false;
    }

    /// False when no code can say the match: it is too short for its distance.
    bool TryMatch(Match match)
    {
        if (match.length < kShortestMatch)
            return false;
        if (!afterMatch_ && match.offset == lastOffset_)
            RepeatedMatch(match);
        else if (match.length >= kSmallestGamma + LengthBonus(match.offset))
            NewMatch(match);
        else if (match.offset < kShortOffsetLimit)
            ShortMatch(match);
        else
            return false;
        lastOffset_ = match.offset;
        afterMatch_ = true;
        return true;
    }

    Bytes Finish()
    {
        ShortMatch({0, kShortestMatch});
        return std::move(packed_);
    }

private:
    void RepeatedMatch(Match match)
    {
        PutBits("10");
        PutGamma(kRepeatLastOffset);
        PutGamma(match.length);
    }

    void NewMatch(Match match)
    {
        PutBits("10");
        PutGamma((match.offset >> 8) + OffsetBias(afterMatch_));
        packed_.push_back(static_cast<uint8_t>(match.offset));
        PutGamma(match.length - LengthBonus(match.offset));
    }

    void ShortMatch(Match match)
    {
        PutBits("110");
        packed_.push_back(static_cast<uint8_t>(match.offset << 1 | (match.length - kShortestMatch)));
    }

    void PutGamma(size_t value)
    {
        for (int bit = std::bit_width(value) - 1; bit-- > 0;) {
            PutBit(value >> bit & 1);
            PutBit(bit > 0);
        }
    }

    void PutBits(std::string_view digits)
    {
        for (const char digit : digits)
            PutBit(digit == '1');
    }

    void PutBit(bool bit)
    {
        if (tagBitsLeft_ == 0) {
            tagIndex_ = packed_.size();
            packed_.push_back(0);
            tagBitsLeft_ = 8;
        }
        packed_[tagIndex_] |= bit << --tagBitsLeft_;
    }

    Bytes packed_;
    size_t tagIndex_ = 0;
    int tagBitsLeft_ = 0;
    size_t lastOffset_ = 0;
    bool afterMatch_ = false;
};

} // namespace

Bytes AplibPack(ByteView data)
{
    MatchFinder finder(data);
    CodeWriter writer(data.front());
    for (size_t position = 1; position < data.size();) {
        Match match = finder.LongestAt(position);
        if (!writer.TryMatch(match)) {
            writer.Byte(data[position]);
            match.length = 1;
        }
        finder.Note(position, match.length);
        position += match.length;
    }
    return writer.Finish();
}

} // namespace NVOL
