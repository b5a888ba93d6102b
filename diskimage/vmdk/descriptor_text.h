// The lines of a VMDK descriptor. Nothing here touches a file.
#pragma once

#include "tarvolo/status.h"
#include "tarvolo/types.h"

#include <optional>
#include <vector>

namespace NVMDK {

inline constexpr std::string_view kDescriptorSignature = "# Disk DescriptorFile";
inline constexpr uint64_t kLargestDescriptor = MiB;
inline constexpr uint32_t kNoParentCid = 0xFFFFFFFF;
/// Of a disk beyond 2 TiB only the start is read, but what its layers count must still add up.
inline constexpr uint64_t kLargestLayerSectors = uint64_t{1} << 48;

enum class LineKind { Version, Cid, ParentCid, CreateType, ParentHint, NoAccessExtent, Extent, Other };
enum class ExtentKind { Sparse, Flat };

struct ExtentLine {
    bool readOnly = false;
    uint64_t sectors = 0;
    ExtentKind kind = ExtentKind::Sparse;
    String path;
    uint64_t fileSector = 0; ///< Where a flat extent begins in its file.
};

/// Views of the lines up to the first zero byte, each without its line feed.
std::vector<std::string_view> SplitLines(std::string_view text);
LineKind KindOfLine(std::string_view line);

HRESULT VmdkParseVersion(std::string_view line);
HRESULT VmdkParseCid(std::string_view line, uint32_t& cid);
/// Answers the kind of extent that the disk is made of.
HRESULT VmdkParseCreateType(std::string_view line, std::optional<ExtentKind>& kind);

// These two take the name between the first two quotes of the line. A relative one, whichever its separators,
// is a path from the folder of the descriptor, whose full path is given.
HRESULT VmdkParseExtentLine(std::string_view line, StringView descriptorPath, ExtentLine& extent);
HRESULT VmdkParseQuotedPath(std::string_view line, StringView descriptorPath, String& path);

/// Replaces the value of the CID line, which must still be `oldCid`. The text never gets shorter.
HRESULT SetDescriptorCid(std::string& text, uint32_t oldCid, uint32_t newCid);

} // namespace NVMDK
