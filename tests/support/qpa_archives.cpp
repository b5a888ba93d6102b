/*
 * Packs a tree into an archive through the engine's own update interface. A comment takes a second
 * pass, which updates from a copy of the archive in a temporary folder.
 */
#include "support/qpa_archives.h"

#include "support/engine.h"

using namespace NDVModule;

namespace NTest {

Path MakeQpa(const Path& path, const Tree& tree, const QpaOptions& options)
{
    const auto host = MakeObject<UpdateHost>(path, ItemsOf(tree));
    host->level = options.level;
    host->password = options.password;
    host->encryptHeaders = options.hidesDirectory;
    Must(TryCreate(u"qpa", host));
    if (options.comment.empty())
        return path;

    // Only an update can add a comment.
    const TempFolder folder;
    const auto archive = Browse(WriteFile(folder / "bare.qpa", ReadFile(path)), options.password);
    const WCHAR* name = u"comment";
    const PropVariant comment = StringView(options.comment);
    Must(As<IDVSetArchiveProperties>(archive)->SetProperties(&name, &comment, 1));
    host->password.reset();
    // Matches items by position to the entries of the bare archive, so `items` must still be in
    // the first pass's order.
    for (uint32_t index = 0; NewItem & item : host->items)
        item.indexInArchive = index++;
    Must(As<IDVArchiveCompressFile>(archive)->Compress(host.Get()));
    return path;
}

} // namespace NTest
