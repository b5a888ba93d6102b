/*
 * Asks the host for its choices one after another, collects them as named settings in one
 * PropertyList, and hands that to the library in a single call at the end. When a host call fails
 * or the level has no preset, the function returns before that call, so the library has received
 * none of the settings.
 */
#include "archive/compression_properties.h"

#include "archive/framework/property_list.h"

#include <algorithm>

using namespace NDVModule;
using NFramework::PropertyList;

namespace NDV7Z {
namespace {

constexpr uint32_t kStoreLevel = 0;
constexpr uint32_t kDefaultLevel = 5;
constexpr int32_t kWholeArchive = -1;

/// The sizes of a solid block that put all items into one, or each into its own.
constexpr StringView kOneBlock = u"18446744073709551615B";
constexpr StringView kBlockPerItem = u"0B";

// One row per supported level. Levels 2, 4, 6 and 8 have no row in any of the three tables, so
// AddLevel refuses them.
struct LevelPreset {
    uint32_t level;
    // 24 stands for 16 MiB. Where it is missing, as in the ZIP rows, no "d" is sent.
    std::optional<uint32_t> dictionary; ///< As a power of two.
    uint32_t fastBytes;
};

using LevelPresets = std::array<LevelPreset, 5>;

constexpr LevelPresets SevenZipLevelPreset{{{1, 16, 32}, {3, 20, 32}, {5, 24, 32}, {7, 25, 64}, {9, 26, 64}}};
constexpr LevelPresets QpaLevelPreset{{{1, 15, 32}, {3, 16, 32}, {5, 17, 32}, {7, 18, 64}, {9, 25, 64}}};
constexpr LevelPresets ZipLevelPreset{{{1, {}, 32}, {3, {}, 32}, {5, {}, 32}, {7, {}, 64}, {9, {}, 128}}};

const LevelPresets& PresetsOf(ArchiveKind kind)
{
    if (kind == ArchiveKind::Zip)
        return ZipLevelPreset;
    return kind == ArchiveKind::SevenZip ? SevenZipLevelPreset : QpaLevelPreset;
}

HRESULT AddHeaderEncryption(IDVUpdateCallback& host, PropertyList& properties)
{
    int32_t defined = 0;
    int32_t encryptHeaders = 0;
    // The library asks for the password itself when it needs it.
    Bstr password;
    RETURN_IF_FAILED(host.GetPasswordInfo(&defined, &encryptHeaders, password.Put()));
    // Encrypted headers need a password, so the second flag counts only together with the first.
    if (defined && encryptHeaders)
        properties.Add(u"he", PropVariant(StringView(u"on")));
    return S_OK;
}

HRESULT AddLevel(ArchiveKind kind, IDVUpdateCallback& host, PropertyList& properties)
{
    // Stays in force if the host succeeds without writing a level.
    uint32_t level = kDefaultLevel;
    RETURN_IF_FAILED(host.GetCompressionLevel(kWholeArchive, &level));
    properties.Add(u"x", PropVariant(level));
    // Must come before the lookup: no table has a row for level 0, so storing would be refused as
    // an unknown level.
    if (level == kStoreLevel)
        return S_OK;

    const LevelPresets& presets = PresetsOf(kind);
    // Level 5 for 7z sends x=5, d=24 and fb=32; level 9 for ZIP sends x=9 and fb=128.
    const auto preset = std::ranges::find(presets, level, &LevelPreset::level);
    if (preset == presets.end())
        return kind == ArchiveKind::Zip ? E_INVALIDARG : E_FAIL;
    if (preset->dictionary)
        properties.Add(u"d", PropVariant(*preset->dictionary));
    properties.Add(u"fb", PropVariant(preset->fastBytes));
    return S_OK;
}

HRESULT AddSolidBlockSize(IDVUpdateCallback& host, PropertyList& properties)
{
    uint32_t solid = 0;
    RETURN_IF_FAILED(host.GetSolidFlag(&solid));
    properties.Add(u"s", PropVariant(solid ? kOneBlock : kBlockPerItem));
    return S_OK;
}

HRESULT AddThreads(IDVUpdateCallback& host, PropertyList& properties)
{
    uint32_t multiThread = 1;
    RETURN_IF_FAILED(host.GetMultiThreadFlag(&multiThread));
    properties.Add(u"mt", PropVariant(multiThread));
    return S_OK;
}

} // namespace

HRESULT SetCompressionProperties(ArchiveKind kind, NSevenZip::ISetProperties& target, IDVUpdateCallback& host)
{
    PropertyList properties;
    // The host is not asked about header encryption for ZIP, and about solid blocks only for 7z.
    if (kind != ArchiveKind::Zip)
        RETURN_IF_FAILED(AddHeaderEncryption(host, properties));
    RETURN_IF_FAILED(AddLevel(kind, host, properties));
    if (kind == ArchiveKind::SevenZip)
        RETURN_IF_FAILED(AddSolidBlockSize(host, properties));
    RETURN_IF_FAILED(AddThreads(host, properties));
    return properties.SendTo(target);
}

} // namespace NDV7Z
