// The audio formats. Each opens a file as a source of CD-DA bytes. The compressed ones refuse anything but
// two channels of 16 bits with a status of their own; none looks at the sample rate.
#pragma once

#include "cdimage/source.h"

namespace NISO {

/// `SystemError::ModuleNotFound` where libavformat or libavcodec is not installed.
HRESULT OpenApeImage(StringView path, SourcePtr& samples);

/// `cueComment`, if given, receives the comment whose name is "cuesheet", in any case, if there is one.
HRESULT OpenFlacImage(StringView path, SourcePtr& samples, Bytes* cueComment = nullptr);

/// A correction file beside it is used.
HRESULT OpenWavPackImage(StringView path, SourcePtr& samples);

HRESULT OpenWavImage(StringView path, SourcePtr& samples);

} // namespace NISO
