#include "commands.h"
#include "console.h"
#include "failure.h"
#include "options.h"
#include "platform/console.h"
#include "platform/path.h"
#include "platform/text.h"

#include <CLI/CLI.hpp>

#include <charconv>

using namespace NDVModule;

namespace NHost {
namespace {

using NPlatform::FromFileSystemBytes;

template <class Integer>
std::optional<Integer> ParseWhole(std::string_view text, int base = 10)
{
    Integer value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

std::optional<uint64_t> ParseSize(std::string_view text)
{
    constexpr std::string_view kSuffixes = "KMG";
    const size_t suffix =
        text.empty() ? kSuffixes.npos : kSuffixes.find(static_cast<char>(std::toupper(text.back())));
    const uint64_t unit = suffix == kSuffixes.npos ? 1 : KiB << 10 * suffix;
    text.remove_suffix(unit == 1 ? 0 : 1);
    const auto count = ParseWhole<uint64_t>(text);
    return count && *count <= std::numeric_limits<int64_t>::max() / unit ? std::optional(*count * unit)
                                                                         : std::nullopt;
}

std::optional<uint32_t> ParseStatus(std::string_view text)
{
    if (NPlatform::StartsWithNoCase(text, "0x"))
        return ParseWhole<uint32_t>(text.substr(2), 16);
    if (text.size() == 2 * sizeof(uint32_t))
        return ParseWhole<uint32_t>(text, 16);
    if (text.starts_with('-'))
        return ParseWhole<int32_t>(text);
    return ParseWhole<uint32_t>(text);
}

std::optional<String> ParseText(std::string_view text)
{
    return text.empty() ? std::nullopt : std::optional(FromFileSystemBytes(text));
}

std::optional<String> ParseLabel(std::string_view text)
{
    constexpr size_t kLongestLabel = 16;
    const String label = NPlatform::FromUtf8(text);
    return label.size() <= kLongestLabel ? std::optional(label) : std::nullopt;
}

std::optional<uint32_t> ParseFileSystem(std::string_view text)
{
    for (const auto& [name, value] : {std::pair{"fat32", kFsFat32}, {"ntfs", kFsNtfs}, {"none", kFsOther}}) {
        if (NPlatform::EqualsNoCase(text, name))
            return value;
    }
    return std::nullopt;
}

std::optional<uint32_t> ParseLevel(std::string_view text)
{
    return text.size() == 1 && std::string_view("013579").find(text) != text.npos ? ParseWhole<uint32_t>(text)
                                                                                  : std::nullopt;
}

/// Optical drives are lettered from D.
std::optional<WCHAR> ParseDrive(std::string_view text)
{
    text.remove_suffix(text.ends_with(':') ? 1 : 0);
    const char letter = text.size() == 1 ? static_cast<char>(std::toupper(text[0])) : 0;
    return letter >= 'D' && letter <= 'Z' ? std::optional<WCHAR>(letter) : std::nullopt;
}

/// A kind of value: its name in the help, what a wrong one is told, and its parser.
template <class T>
struct Kind {
    const char* name;
    const char* expected;
    std::optional<T> (*parse)(std::string_view);
};

constexpr Kind<String> kPath{"PATH", "must not be empty", ParseText};
constexpr Kind<uint64_t> kSize{"N", "must be a number of bytes, which may end in K, M or G", ParseSize};
constexpr Kind<uint32_t> kStatus{"", "must be a 32-bit number, such as 0xE0035003", ParseStatus};
constexpr Kind<String> kLabel{"TEXT", "must have at most 16 characters", ParseLabel};
constexpr Kind<uint32_t> kFileSystem{"F", "must be fat32, ntfs or none", ParseFileSystem};
constexpr Kind<uint32_t> kLevel{"N", "must be 0, 1, 3, 5, 7 or 9", ParseLevel};
constexpr Kind<WCHAR> kDrive{"LETTER", "must be one letter from D to Z", ParseDrive};
/// As people count partitions, and as 'info' shows them: from 1.
constexpr Kind<uint32_t> kPartition{"N", "must be a number from 1", [](std::string_view text) {
                                        const std::optional<uint32_t> number = ParseWhole<uint32_t>(text);
                                        return number.value_or(0) == 0 ? std::nullopt : number;
                                    }};
constexpr Kind<uint16_t> kSpeed{"N", "must be a number below 65536",
                                [](std::string_view text) { return ParseWhole<uint16_t>(text); }};

/// Adds an option, or an argument if the name has no dashes. A vector as the target takes any number of
/// values.
template <class T, class Target>
CLI::Option* Add(CLI::App* command, const std::string& name, const Kind<T>& kind, Target& target,
                 const char* help)
{
    constexpr bool kRepeats = std::is_same_v<Target, std::vector<T>>;
    const auto store = [=, &target](const CLI::results_t& texts) {
        for (const std::string& text : texts) {
            const std::optional<T> value = kind.parse(text);
            if (!value)
                throw UsageError{NPlatform::FromUtf8(name + " " + kind.expected)};
            if constexpr (kRepeats)
                target.push_back(*value);
            else
                target = *value;
        }
        return true;
    };
    CLI::Option* option = command->add_option(name, store, help);
    option->type_name(option->get_positional() ? "" : kind.name);
    if (kRepeats && option->get_positional())
        option->expected(0, -1)->allow_extra_args();
    else if (kRepeats)
        option->take_all();
    return option;
}

CLI::Option* AddFlag(CLI::App* command, const char* name, bool& target, const char* help)
{
    return command->add_flag(name, target, help)->disable_flag_override();
}

class CommandLine {
public:
    CommandLine()
    {
        app_.require_subcommand(0, 1);
        app_.get_formatter()->label("SUBCOMMAND", "COMMAND");
        app_.footer("A SOURCE is a path, or the http:// or ftp:// URL of a disc image.\n"
                    "Sizes take K, M and G. Exit status: 0 done, 1 failed, 2 wrong usage.\n"
                    "'tarvolo COMMAND --help' lists the options of a command.");
        DeclareInspecting();
        DeclareRead();
        DeclareWrite();
        DeclareExtracting();
        DeclareCreate();
        DeclareChanging();
    }

    std::optional<Options> Parse(int argc, const char* const* argv)
    {
        try {
            app_.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            Print(app_.help());
            return std::nullopt;
        } catch (const CLI::ExtrasError&) {
            throw UsageError{DescribeExtra(app_.remaining(/*recurse=*/true).front())};
        } catch (const CLI::ParseError& error) {
            throw UsageError{NPlatform::FromUtf8(error.what())};
        }
        if (!options_.command)
            throw UsageError{u"a command is needed"};
        if (options_.command == Read && options_.subject.empty() && !options_.ramDisk)
            throw UsageError{u"SOURCE or --ram-disk is required"};
        // Of a disk without a sector there would be nothing to read.
        if (options_.ramDisk && options_.size == 0)
            throw UsageError{u"--size must not be 0"};
        // What is typed would land in the volume, over its boot sector first.
        if (options_.command == Write && NPlatform::InputIsTerminal())
            throw UsageError{u"standard input is a terminal: redirect the data to write into it"};
        if (options_.command == Write && NPlatform::InputIsFolder())
            throw UsageError{u"standard input is a folder: redirect a file or a pipe into it"};
        if (options_.command == Update && options_.inputs.empty() && options_.items.empty())
            throw UsageError{u"--add or --delete is required"};
        if (options_.command == Create)
            CheckCreateOptions();
        return options_;
    }

private:
    /// A stray argument may be a password, so no more than an option's name is repeated.
    String DescribeExtra(const std::string& argument) const
    {
        if (argument.starts_with("--"))
            return u"there is no option " + NPlatform::FromUtf8(argument.substr(0, argument.find('=')));
        if (argument.starts_with('-'))
            return u"there is no option " + NPlatform::FromUtf8(argument.substr(0, 2));
        return app_.get_subcommands().empty() ? u"there is no such command" : u"there are too many arguments";
    }

    CLI::App* Command(const char* name, void (*run)(Context&), const char* help)
    {
        return app_.add_subcommand(name, help)->group("Commands")->callback([this, run] {
            options_.command = run;
        });
    }

    /// A command on a file that may be encrypted.
    CLI::App* FileCommand(const char* name, void (*run)(Context&), const char* help, const char* subject,
                          const char* subjectHelp)
    {
        CLI::App* command = Command(name, run, help);
        Add(command, subject, kPath, options_.subject, subjectHelp)->required();
        Add(command, "--password-file", kPath, options_.passwordFile,
            "Take the password from this file's first line");
        return command;
    }

    void AddParent(CLI::App* command)
    {
        Add(command, "--parent", kPath, options_.parents,
            "The parent of a VDI snapshot, if it is not beside it; may be repeated. No other image asks");
    }

    void AddPlaceInVolume(CLI::App* command)
    {
        Add(command, "--partition", kPartition, options_.partition,
            "As 'info' numbers them, from 1; by default the first");
        Add(command, "--offset", kSize, options_.offset, "Start at this byte");
        AddParent(command);
    }

    void DeclareInspecting()
    {
        CLI::App* probe = Command("probe", Probe, "Show what the engine may be able to do with a path");
        Add(probe, "PATH", kPath, options_.subject, "A file or folder")->required();
        AddFlag(probe, "--deep", options_.deep, "Look into the file, not only at its name");

        AddParent(FileCommand("info", Info, "Show what a source opens as", "SOURCE",
                              "An image, archive or folder"));
        FileCommand("list", List, "List the items of an archive or folder", "SOURCE", "An archive or folder");
    }

    void DeclareRead()
    {
        CLI::App* read = FileCommand("read", Read, "Copy bytes of a volume, disc or item to standard output",
                                     "SOURCE", "An image, archive or folder");
        CLI::Option* source = read->get_option("SOURCE")->required(false);
        AddPlaceInVolume(read);
        Add(read, "--length", kSize, options_.length, "At most this many bytes");
        CLI::Option* raw = AddFlag(read, "--raw", options_.raw, "A disc's sectors of 2352 bytes");
        CLI::Option* item = Add(read, "--item", kPath, options_.items, "The item of an archive or folder");
        item->multi_option_policy(CLI::MultiOptionPolicy::Throw)->excludes(raw);

        CLI::Option* ramDisk =
            AddFlag(read, "--ram-disk", options_.ramDisk, "Read a fresh RAM disk")->excludes(source);
        Add(read, "--size", kSize, options_.size, "Its size; by default 512M")->needs(ramDisk);
        Add(read, "--fs", kFileSystem, options_.fileSystem, "Its file system: fat32 (default), ntfs or none")
            ->needs(ramDisk);
        Add(read, "--memory", kSize, options_.memory,
            "The memory it may take; the rest goes to a temporary file")
            ->needs(ramDisk);
    }

    void DeclareWrite()
    {
        AddPlaceInVolume(
            FileCommand("write", Write, "Copy standard input into a volume", "IMAGE", "A disk image"));
    }

    void DeclareExtracting()
    {
        CLI::App* extract =
            FileCommand("extract", Extract, "Extract items into a folder", "ARCHIVE", "An archive");
        Add(extract, "FOLDER", kPath, options_.folder, "Made if it is missing")->required();
        Add(extract, "ITEM", kPath, options_.items, "Only these, and all below them");
        AddFlag(extract, "--force", options_.force, "Replace existing files");

        FileCommand("test", Test, "Check every item of an archive", "ARCHIVE", "An archive");
    }

    void DeclareCreate()
    {
        CLI::App* create =
            FileCommand("create", Create, "Create an archive, an ISO image or a DVT disk image", "OUT",
                        "Ends in .7z, .zip, .qpa, .iso or .dvt");
        CLI::Option* inputs =
            Add(create, "INPUT", kPath, options_.inputs, "Files, and folders with all below them");
        AddFlag(create, "--force", options_.force, "Replace an existing file");
        AddFlag(create, "--password", options_.askPassword, "Ask for a password to encrypt with")
            ->excludes("--password-file");

        Add(create, "--level", kLevel, options_.level, "Archives: 0 (store), 1, 3, 5 (default), 7 or 9");
        AddFlag(create, "--solid", options_.solid, "7z: compress all items as one stream");
        AddFlag(create, "--encrypt-headers", options_.encryptHeaders, "7z, QPA: hide the items' names too");
        Add(create, "--volume-size", kSize, options_.volumeSize,
            "Archives: write OUT.001, OUT.002, ... of this size");

        Add(create, "--label", kLabel, options_.label, "ISO: the volume's name");
        CLI::Option* drive =
            Add(create, "--drive", kDrive, options_.drive, "ISO: copy this optical drive; D is the first");
        drive->excludes(inputs)->excludes("--label");
        Add(create, "--speed", kSpeed, options_.speed, "ISO: the drive's read speed in kB/s")->needs(drive);

        Add(create, "--size", kSize, options_.size, "DVT: the size of the disk");
        Add(create, "--fs", kFileSystem, options_.fileSystem,
            "DVT: fat32 (default; 64M to 32G), ntfs (512M, 1G, 2G, 4G, ... 32G) or none");
    }

    void DeclareChanging()
    {
        CLI::App* update = FileCommand("update", Update, "Add items to an archive, or delete some", "ARCHIVE",
                                       "A 7z, ZIP or QPA archive");
        Add(update, "--add", kPath, options_.inputs, "A file or folder to add or replace; may be repeated");
        Add(update, "--delete", kPath, options_.items,
            "An item to delete, with all below it; may be repeated");

        CLI::App* passwd = FileCommand("passwd", ChangePassword, "Change the password of a DVT image",
                                       "IMAGE", "An encrypted DVT image");
        Add(passwd, "--new-password-file", kPath, options_.newPasswordFile,
            "Take the new password from this file");

        CLI::App* explain = Command("explain", Explain, "Show the text of a status code");
        Add(explain, "STATUS", kStatus, options_.status, "Such as 0xE0035003")->required();
    }

    /// An option that would be ignored is refused: nobody should believe a file encrypted that is not.
    void CheckCreateOptions() const
    {
        const auto isOneOf = [&](std::initializer_list<StringView> extensions) {
            return NPlatform::HasExtension(options_.subject, extensions);
        };
        const bool archive = isOneOf({u".7z", u".zip", u".qpa"});
        const bool iso = isOneOf({u".iso"});
        const bool dvt = isOneOf({u".dvt"});
        if (!archive && !iso && !dvt)
            throw UsageError{u"OUT must end in .7z, .zip, .qpa, .iso or .dvt"};

        const std::pair<const char*, bool> applies[] = {
            {"INPUT", !dvt},
            {"--password", !iso},
            {"--password-file", !iso},
            {"--level", archive},
            {"--solid", isOneOf({u".7z"})},
            {"--encrypt-headers", isOneOf({u".7z", u".qpa"})},
            {"--label", iso},
            {"--drive", iso},
            {"--volume-size", archive},
            {"--size", dvt},
            {"--fs", dvt},
        };
        for (const auto& [name, allowed] : applies) {
            if (!allowed && app_.get_subcommand("create")->count(name) != 0) {
                throw UsageError{NPlatform::FromUtf8(name) + u" does not apply to a " +
                                 String(NPlatform::Extension(options_.subject)) + u" file"};
            }
        }

        if (dvt && options_.size.value_or(0) == 0)
            throw UsageError{u"--size is required, and must not be 0"};
        if (!dvt && options_.inputs.empty() && options_.drive == 0)
            throw UsageError{u"INPUT is required"};
        if (options_.volumeSize == 0)
            throw UsageError{u"--volume-size must not be 0"};
        if (options_.encryptHeaders && !options_.askPassword && !options_.passwordFile)
            throw UsageError{u"--encrypt-headers requires --password or --password-file"};
    }

    CLI::App app_{"Reads and writes disk images, disc images and archives.", "tarvolo"};
    Options options_;
};

} // namespace

std::optional<Options> ParseCommandLine(int argc, const char* const* argv)
{
    return CommandLine().Parse(argc, argv);
}

} // namespace NHost
