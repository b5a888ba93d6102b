// The commands that make or change files: create, update and passwd.

#include "commands.h"
#include "extract.h"
#include "opening.h"
#include "password.h"
#include "platform/path.h"
#include "platform/text.h"
#include "update_callback.h"

#include <algorithm>
#include <set>

using namespace NDVModule;

namespace NHost {
namespace {

/// Takes over the creator, which may hold the new file open until it is released.
void CompressAndCommit(Context& context, ComPtr<IDVArchiveCompressFile> creator, Output& output,
                       std::vector<NewItem> items, Bstr password)
{
    const auto callback = MakeObject<UpdateCallback>(context, output, std::move(items), std::move(password));
    context.Check(creator->Compress(callback.Get()), context.options.size ? kVolumeSizeHint : Hint());
    creator.Reset();
    output.Commit();
}

/// The items that are neither deleted nor replaced, and then the new ones.
std::vector<NewItem> ItemsAfterUpdate(const Options& options, const std::vector<Item>& old)
{
    std::set<uint32_t> deleted;
    for (const Item& item : SelectItems(old, options.items))
        deleted.insert(item.index);
    const std::vector<NewItem> added = GatherInputs(options.inputs, options.subject);
    if (!options.inputs.empty() && added.empty() && options.items.empty())
        throw Failure{options.subject, E_INVALIDARG,
                      u"Nothing is left to add, so the archive stays as it was."};

    std::vector<NewItem> items;
    for (const Item& item : old) {
        if (deleted.contains(item.index) ||
            std::ranges::binary_search(added, TidyPath(item.path), {}, &NewItem::path))
            continue;
        const auto kind = item.isFolder ? NPlatform::FileKind::Folder : NPlatform::FileKind::Regular;
        items.push_back({item.path, {}, {kind, item.size}, item.index});
    }
    items.insert(items.end(), added.begin(), added.end());
    return items;
}

/// What is added to an encrypted archive is encrypted too. The password is tried on the smallest encrypted
/// item first, since a mistyped one would lock the new items away for good.
Bstr PasswordForUpdate(Context& context, const ComPtr<IDVArchiveBase>& archive,
                       const std::vector<Item>& items)
{
    std::optional<Item> smallest;
    for (const Item& item : items) {
        const bool encrypted = PropertyOf(*archive, item.index, kpidEncrypted).Bool().value_or(false);
        if (encrypted && item.size != 0 && (!smallest || item.size < smallest->size))
            smallest = item;
    }
    if (smallest)
        TestItems(context, archive, {*smallest});

    Bstr password;
    if (context.HasPassword() || context.options.passwordFile)
        context.Check(context.GivePassword(password.Put()));
    return password;
}

/// What the format would refuse only after the work has begun.
void RequireFit(const Options& options, const std::vector<NewItem>& items)
{
    // An ISO 9660 directory record holds a file's size in 32 bits, and some readers take it as signed.
    constexpr uint64_t kLargestIsoFile = 2 * GiB - 1;
    if (!options.inputs.empty() && items.empty())
        throw Failure{options.subject, E_INVALIDARG, u"Nothing is left to put in, so nothing is created."};
    if (!NPlatform::HasExtension(options.subject, {u".iso"}))
        return;
    for (const NewItem& item : items) {
        if (item.info.size > kLargestIsoFile)
            throw Failure{item.pathOnDisk, StatusOf(SystemError::NotSupported),
                          u"The file is " + NPlatform::FromUtf8(ShortSize(item.info.size)) +
                              u", and an ISO image takes none of 2 GiB or more."};
    }
}

/// The engine's refusal of a longer one would say only that it failed.
void RequireDvtPassword(const Bstr& password, StringView subject)
{
    std::string ansi = NPlatform::ToAnsi(password.View());
    const size_t bytes = ansi.size();
    SecureWipe(ansi.data(), ansi.size());
    if (password.View().size() > kMostDvtPasswordCharacters || bytes > kMostDvtPasswordBytes)
        throw Failure{String(subject), E_INVALIDARG,
                      u"The password is too long: a DVT image takes one of at most " +
                          NPlatform::FromUtf8(std::to_string(kMostDvtPasswordCharacters)) +
                          u" characters, in at most " +
                          NPlatform::FromUtf8(std::to_string(kMostDvtPasswordBytes)) + u" bytes."};
}

/// The ZIP cipher takes the password's bytes, and programs differ on which bytes a character beyond ASCII
/// is: the library refuses one, and would only say that an argument is not valid.
void RequireZipPassword(StringView subject, bool isZip, const Bstr& password)
{
    const StringView text = password ? password.View() : StringView();
    if (isZip && std::ranges::any_of(text, [](WCHAR character) { return character > 0x7F; }))
        throw Failure{String(subject), E_INVALIDARG,
                      u"A ZIP password must be ASCII: letters a-z and A-Z, digits, spaces and punctuation."};
}

} // namespace

void Create(Context& context)
{
    const Options& options = context.options;
    std::vector<NewItem> items = GatherInputs(options.inputs, options.subject);
    RequireFit(options, items);
    Output output(context, options.subject, options.force);
    Bstr password;
    if (options.askPassword || options.passwordFile)
        password = ObtainNewPassword(options.passwordFile, options.subject);

    const String typeName(NPlatform::Extension(options.subject).substr(1));
    if (password && NPlatform::EqualsNoCase(typeName, u"DVT"))
        RequireDvtPassword(password, options.subject);
    RequireZipPassword(options.subject, NPlatform::EqualsNoCase(typeName, u"zip"), password);
    try {
        CompressAndCommit(context, CreatorOf(context, typeName), output, std::move(items),
                          std::move(password));
    } catch (Failure& failure) {
        if (failure.status == ERR_IMAGE_DRIVE_NOT_FOUND && options.drive != 0)
            failure.text = u"There is no drive " + String(1, options.drive) +
                           u": D names the first optical drive, E the second, and so on.";
        else if (failure.status == ERR_IMAGE_DRIVER_NOT_SUPPORT && options.drive != 0)
            failure.text = context.TextOf(failure.status) +
                           u" The drive may be empty, or hold a disc without data sectors of 2048 bytes.";
        throw;
    }
}

void Update(Context& context)
{
    const Options& options = context.options;
    const auto archive = Browse(context);
    ArchiveInfo info{};
    if (Failed(archive->GetArchiveInfo(&info)) || !(info.flags & ArchiveInfo::kUpdatable))
        throw Failure{options.subject, E_NOTIMPL,
                      u"An archive of this type, or in volumes, cannot be updated."};

    const std::vector<Item> old = ItemsOf(context, *archive);
    std::vector<NewItem> items = ItemsAfterUpdate(options, old);
    Bstr password = PasswordForUpdate(context, archive, old);
    if (context.HasFailed())
        return;
    RequireZipPassword(options.subject, StringView(info.type.data()) == u"ZIP", password);

    // Through a link, it is the archive that changes and not the link.
    String target = options.subject;
    if (NPlatform::IsLink(options.subject))
        ThrowIfFailed(NPlatform::ResolvePath(options.subject, target), options.subject);
    Output output(context, target, /*mayReplace=*/true, /*holdsTarget=*/true);
    CompressAndCommit(context, As<IDVArchiveCompressFile>(context, archive), output, std::move(items),
                      std::move(password));
}

void ChangePassword(Context& context)
{
    const Options& options = context.options;
    const auto image = As<IDVTImage>(context, CreatorOf(context, u"DVT"));
    context.Check(image->OpenForPasswordChange(options.subject.c_str()));
    const Bstr oldPassword = ObtainPassword(options.passwordFile, options.subject);
    const Bstr newPassword = ObtainNewPassword(options.newPasswordFile, options.subject);
    RequireDvtPassword(newPassword, options.subject);
    context.Check(image->ChangePassword(oldPassword.Get(), newPassword.Get()));
}

} // namespace NHost
