#include "support/isz_writer.h"

#include "frame/endian.h"
#include "support/data.h"
#include "support/openssl.h"

#include <bzlib.h>
#include <zlib.h>

namespace NTest {
namespace {

constexpr size_t kPointerSize = 3;
/// Entries of 24 bytes; those that are left over end the table.
constexpr size_t kSegmentTableSize = 40 * 24;

Bytes Pack(Bytes chunk, IszPacking packing)
{
    Bytes packed(2 * chunk.size() + 1024);
    if (packing == IszPacking::Zlib) {
        uLongf size = packed.size();
        compress(packed.data(), &size, chunk.data(), chunk.size());
        packed.resize(size);
    } else if (packing == IszPacking::Bzip2) {
        unsigned size = packed.size();
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &size,
                                 reinterpret_cast<char*>(chunk.data()), chunk.size(), 1, 0, 0);
        packed.resize(size);
        std::ranges::copy(std::string_view("ISz"), packed.begin());
    } else {
        return chunk;
    }
    return packed;
}

void Encipher(Bytes& chunk, const IszOptions& options)
{
    const size_t keySize = 8 * options.passwordKind;
    Bytes key = ToBytes(options.password.substr(0, 31));
    key.resize(keySize);
    std::ranges::copy(OpenSslAesEcb(key, ByteView(chunk).first(chunk.size() / 16 * 16)), chunk.begin());
}

struct Chunks {
    Bytes table;
    Bytes stream;
    std::vector<size_t> starts; ///< In the stream; the last is its end.
};

Chunks MakeChunks(ByteView sectors, const IszOptions& options)
{
    const size_t chunkSize = options.sectorsPerChunk * options.sectorSize;
    const bool hasTable = !options.packings.empty();
    Chunks chunks;
    for (size_t index = 0; index * chunkSize < sectors.size(); ++index) {
        chunks.starts.push_back(chunks.stream.size());
        Bytes chunk = Slice(sectors, index * chunkSize, chunkSize);
        if (hasTable && IsAllZeros(chunk)) {
            Append(chunks.table, Bytes(kPointerSize));
            continue;
        }
        if (hasTable) {
            const IszPacking packing = options.packings[index % options.packings.size()];
            chunk = Pack(std::move(chunk), packing);
            Append(chunks.table, Le16(chunk.size()));
            chunks.table.push_back(static_cast<uint8_t>(packing) | chunk.size() >> 16);
        }
        if (options.passwordKind > 1)
            Encipher(chunk, options);
        Append(chunks.stream, chunk);
    }
    chunks.starts.push_back(chunks.stream.size());
    return chunks;
}

Bytes SegmentTable(const Chunks& chunks, size_t dataOffset, size_t segmentSize)
{
    const size_t count = chunks.starts.size() - 1;
    Bytes table;
    size_t chunk = 0;
    for (size_t begin = 0, offset = dataOffset; chunk < count; offset = kIszHeaderSize) {
        const size_t end = begin + segmentSize - offset;
        const size_t first = chunk;
        while (chunk < count && chunks.starts[chunk] < end)
            ++chunk;
        Append(table, Le64(segmentSize));
        Append(table, std::array<Le32, 4>{chunk - first, first, offset + chunks.starts[first] - begin,
                                          std::max(chunks.starts[chunk], end) - end});
        begin = end;
    }
    table.resize(kSegmentTableSize);
    return table;
}

Bytes Masked(Bytes table)
{
    for (size_t index = 0; index < table.size(); ++index)
        table[index] ^= ~"IsZ!"[index % 4];
    return table;
}

} // namespace

Path WriteIsz(const Path& path, ByteView storedSectors, const IszOptions& options)
{
    const Chunks chunks = MakeChunks(storedSectors, options);
    const size_t segmentTableSize = !chunks.table.empty() && options.segmentSize != 0 ? kSegmentTableSize : 0;
    const size_t chunkTableOffset = kIszHeaderSize + segmentTableSize;
    const size_t dataOffset = chunkTableOffset + chunks.table.size();

    Bytes header{'I', 's', 'Z', '!', kIszHeaderSize, 1, 0, 0, 0, 0};
    Append(header, Le16(options.sectorSize));
    Append(header, Le32(storedSectors.size() / options.sectorSize));
    Append(header, options.passwordKind);
    Append(header, Le64(options.segmentSize));
    Append(header,
           std::array<Le32, 2>{chunks.starts.size() - 1, options.sectorsPerChunk * options.sectorSize});
    Append(header, Bytes{kPointerSize, 0});
    Append(header, std::array<Le32, 3>{chunks.table.empty() ? 0 : chunkTableOffset,
                                       segmentTableSize == 0 ? 0 : kIszHeaderSize, dataOffset});
    header.resize(kIszHeaderSize);

    Bytes file = header;
    if (segmentTableSize != 0)
        Append(file, Masked(SegmentTable(chunks, dataOffset, options.segmentSize)));
    Append(file, Masked(chunks.table));
    ByteView rest = chunks.stream;
    for (int number = 0; number == 0 || !rest.empty(); ++number, file = header) {
        const size_t size =
            options.segmentSize == 0 ? rest.size() : std::min(rest.size(), options.segmentSize - file.size());
        Append(file, rest.first(size));
        rest = rest.subspan(size);
        const std::string extension = (number < 10 ? ".i0" : ".i") + std::to_string(number);
        WriteFile(number == 0 ? path : Path(path).replace_extension(extension), file);
    }
    return path;
}

} // namespace NTest
