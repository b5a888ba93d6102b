#include "support/files.h"

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace NTest {
namespace {

std::fstream OpenStream(const Path& path, std::ios::openmode mode)
{
    std::fstream stream(path, mode | std::ios::binary);
    if (!stream)
        throw std::runtime_error("cannot open " + path.string());
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    return stream;
}

} // namespace

TempFolder::TempFolder()
{
    std::string name = fs::temp_directory_path() / "tarvolo-test-XXXXXX";
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot create " + name);
    path_ = name;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

Bytes ReadFile(const Path& path)
{
    Bytes data(fs::file_size(path));
    OpenStream(path, std::ios::in).read(reinterpret_cast<char*>(data.data()), std::ssize(data));
    return data;
}

Path WriteFile(const Path& path, ByteView data)
{
    return WriteFile(path, TextOf(data));
}

Path WriteFile(const Path& path, std::string_view text)
{
    fs::create_directories(fs::absolute(path).parent_path());
    OpenStream(path, std::ios::out) << text << std::flush;
    return path;
}

void PatchFile(const Path& path, uint64_t offset, ByteView data)
{
    std::fstream stream = OpenStream(path, std::ios::in | std::ios::out);
    stream.seekp(static_cast<std::streamoff>(offset)) << TextOf(data) << std::flush;
}

Tree ReadTree(const Path& folder)
{
    Tree tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder);
        if (entry.is_directory())
            tree[name + "/"] = {};
        else
            tree[name] = ReadFile(entry);
    }
    return tree;
}

Path WriteTree(const Path& folder, const Tree& tree)
{
    fs::create_directories(folder);
    for (const auto& [name, data] : tree) {
        if (name.ends_with('/'))
            fs::create_directories(folder / name);
        else
            WriteFile(folder / name, data);
    }
    return folder;
}

} // namespace NTest
