#include "cdimage/audio/libav.h"

namespace NISO {
namespace {

/// The version is that of the headers, whose records we use. libavcodec and libavutil come with it, and their
/// functions are found through it.
constexpr StringView kLibraryName = u"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

std::optional<Libav> LoadLibav()
{
    NPlatform::Library library;
    if (Failed(library.Load(kLibraryName)))
        return std::nullopt;
    Libav libav{{std::move(library)}};
    if (!libav.isComplete)
        return std::nullopt;
    libav.av_log_set_level(AV_LOG_QUIET);
    // Some of the libraries that it brings cannot be unloaded safely.
    libav.library.LeaveLoaded();
    return libav;
}

} // namespace

const std::optional<Libav>& GetLibav()
{
    static const std::optional<Libav> libav = LoadLibav();
    return libav;
}

} // namespace NISO
