// What the writers of both RAR versions do alike with volumes: they cut an item's packed bytes to the room
// left in each volume, and write the volumes under numbered names.
#pragma once

#include "support/files.h"

namespace NTest {

struct RarPart {
    ByteView data;
    bool splitBefore;
    bool splitAfter;
};

/// Cuts `packed` into parts, each in what is left of `room`; where nothing is, `nextVolume` ends the volume
/// and begins the next, which sets `room` anew. Empty bytes still make one part.
template <class NextVolume, class AddPart>
void SplitIntoVolumes(ByteView packed, size_t& room, NextVolume&& nextVolume, AddPart&& addPart)
{
    ByteView rest = packed;
    do {
        if (room == 0 && !rest.empty())
            nextVolume();
        const ByteView part = rest.first(std::min(rest.size(), room));
        addPart(RarPart{part, rest.size() != packed.size(), part.size() != rest.size()});
        rest = rest.subspan(part.size());
        room -= part.size();
    } while (!rest.empty());
}

/// Writes the one volume as "x.rar", or else as "x.part1.rar", "x.part2.rar" and so on, with as many
/// digits in each number. Returns the files in order.
std::vector<Path> WriteRarVolumes(const Path& path, const std::vector<Bytes>& volumes, bool split);

} // namespace NTest
