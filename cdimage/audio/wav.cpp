// WAV files: a RIFF header, then chunks, of which "data" holds the samples just as a CD does.

#include "cdimage/audio/codecs.h"

#include "frame/blocks.h"
#include "frame/endian.h"

namespace NISO {
namespace {

struct ChunkHeader {
    std::array<char, 4> id;
    Le32 bodySize;
};

struct RiffHeader {
    ChunkHeader chunk;
    std::array<char, 4> form;
};
static_assert(sizeof(RiffHeader) == 12);

constexpr uint64_t kChunkAlignment = 2;
/// Files have a handful. Without a limit, one full of zeros would be read eight bytes at a time.
constexpr int kMostChunks = 1000;

struct Range {
    uint64_t offset = 0;
    uint64_t size = 0;
};

/// Leaves `samples` empty when there is no such chunk.
HRESULT FindDataChunk(ByteSource& file, Range& samples)
{
    RiffHeader riff{};
    RETURN_IF_FAILED(file.ReadExactAt(0, MutableBytesOf(riff)));
    uint64_t offset = sizeof riff;
    for (int count = 0; count < kMostChunks && FitsWithin(offset, sizeof(ChunkHeader), file.Size());
         ++count) {
        ChunkHeader chunk{};
        RETURN_IF_FAILED(file.ReadExactAt(offset, MutableBytesOf(chunk)));
        offset += sizeof chunk;
        if (FieldText(chunk.id) == "data") {
            // A program that writes to a pipe leaves the sizes zero, or too large.
            const bool isUnfinished =
                chunk.bodySize == 0 && sizeof(ChunkHeader) + riff.chunk.bodySize <= offset;
            const uint64_t rest = file.Size() - offset;
            samples = {offset, isUnfinished ? rest : std::min<uint64_t>(chunk.bodySize, rest)};
            break;
        }
        offset += RoundUp(chunk.bodySize, kChunkAlignment);
    }
    return S_OK;
}

} // namespace

HRESULT OpenWavImage(StringView path, SourcePtr& samples)
{
    SourcePtr file;
    RETURN_IF_FAILED(OpenFileSource(path, file));
    Range range;
    RETURN_IF_FAILED(FindDataChunk(*file, range));
    samples = SliceSource(std::move(file), range.offset, range.size);
    return S_OK;
}

} // namespace NISO
