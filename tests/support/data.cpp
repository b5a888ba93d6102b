#include "support/data.h"

#include <random>

namespace NTest {

Bytes RandomBytes(size_t size, uint64_t seed)
{
    std::mt19937_64 random(seed);
    Bytes bytes(size);
    for (size_t at = 0; at < size; at += sizeof(uint64_t)) {
        const uint64_t value = random();
        std::memcpy(&bytes[at], &value, std::min(sizeof value, size - at));
    }
    return bytes;
}

Bytes CompressibleBytes(size_t size, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::vector<std::string> words(1024);
    for (std::string& word : words) {
        word.resize(3 + random() % 8);
        std::ranges::generate(word, [&] { return static_cast<char>('a' + random() % 26); });
        word += random() % 10 == 0 ? '\n' : ' ';
    }
    std::string text;
    while (text.size() < size)
        text += words[random() % words.size()];
    return Slice(BytesOf(text), 0, size);
}

Bytes ToBytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

Bytes Slice(ByteView bytes, size_t offset, size_t size)
{
    const ByteView rest = bytes.subspan(std::min(offset, bytes.size()));
    return {rest.data(), rest.data() + std::min(size, rest.size())};
}

} // namespace NTest
