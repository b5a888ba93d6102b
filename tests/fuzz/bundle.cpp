#include "bundle.h"

#include "platform/file.h"
#include "platform/text.h"
#include "reseal.h"

#include <charconv>

namespace NFuzz {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMark = "\n@@";
constexpr size_t kMostFiles = 12;

/// Takes all up to the separator, and the separator too, off the front of the text.
std::string_view TakeUntil(std::string_view& text, std::string_view separator)
{
    const std::string_view taken = text.substr(0, text.find(separator));
    text.remove_prefix(std::min(taken.size() + separator.size(), text.size()));
    return taken;
}

NTest::Path PathOfFile(const Section& file, const NTest::Path& folder)
{
    std::string_view name = file.argument;
    TakeUntil(name, " ");
    return folder / NTest::Path(NPlatform::FromUtf8(name.substr(name.find_last_of("/\\") + 1)));
}

} // namespace

uint64_t Section::Number() const
{
    uint64_t number = 0;
    std::from_chars(argument.data(), argument.data() + argument.size(), number);
    return number;
}

Bundle ParseBundle(std::string_view input)
{
    Bundle bundle;
    for (TakeUntil(input, kMark); !input.empty();) {
        std::string_view bytes = TakeUntil(input, kMark);
        std::string_view argument = TakeUntil(bytes, "\n");
        const std::string_view kind = TakeUntil(argument, " ");
        bundle.push_back({std::string(kind), std::string(argument), std::string(bytes)});
    }
    return bundle;
}

std::string TextOfBundle(const Bundle& bundle)
{
    std::string text;
    for (const Section& section : bundle)
        text.append(kMark).append(section.kind + " " + section.argument + "\n").append(section.bytes);
    return text;
}

Unpacked Unpack(const Bundle& bundle, const NTest::Path& folder)
{
    for (const fs::directory_entry& old : fs::directory_iterator(folder))
        fs::remove(old);

    // A section that makes no sense is passed over, whichever step refuses it.
    Unpacked unpacked;
    std::vector<NPlatform::File> files;
    for (const Section& section : bundle) {
        if (section.kind == "password") {
            unpacked.password = NPlatform::FromUtf8(section.argument);
        } else if (section.Number() > kLargestFile) {
            continue;
        } else if (section.kind == "file" && files.size() < kMostFiles) {
            NPlatform::File file;
            if (Succeeded(
                    file.Open(PathOfFile(section, folder).u16string(), NPlatform::OpenMode::CreateNew)) &&
                Succeeded(file.SetSize(section.Number())))
                files.push_back(std::move(file));
        } else if (section.kind == "at" && !files.empty()) {
            std::ignore = files.back().WriteAt(section.Number(), BytesOf(section.bytes));
        }
    }
    for (const NPlatform::File& file : files) {
        Reseal(file);
        ResealQpa(file, unpacked.password);
    }
    if (!files.empty())
        unpacked.subject = files.front().Path();
    return unpacked;
}

} // namespace NFuzz
