/*
 * Writes finished volumes to disk, as one file or as a numbered set.
 */
#include "support/rar_volumes.h"

namespace NTest {

std::vector<Path> WriteRarVolumes(const Path& path, const std::vector<Bytes>& volumes, bool split)
{
    if (!split)
        return {WriteFile(path, volumes.front())};
    std::vector<Path> files;
    // The count sets the width: with 12 volumes the first is "part01", so that names sort in
    // volume order.
    const size_t digits = std::to_string(volumes.size()).size();
    for (const Bytes& volume : volumes) {
        std::string number = std::to_string(files.size() + 1);
        number.insert(0, digits - number.size(), '0');
        files.push_back(WriteFile(Path(path).replace_extension(".part" + number + ".rar"), volume));
    }
    return files;
}

} // namespace NTest
