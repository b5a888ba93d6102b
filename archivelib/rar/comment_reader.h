// The comment of a RAR archive, which the stock handler does not give. Up to version 2 it is a block inside
// the main header; later it is a sub-block, packed and encrypted like an item.
#pragma once

#include "tarvolo/archive_library.h"
#include "tarvolo/object.h"

namespace NRar {

class CCommentReader final : public LibraryObject<NSevenZip::IRarCommentReader> {
public:
    HRESULT ReadComment(IInStream* archive, NSevenZip::ICryptoGetTextPassword* passwords,
                        NSevenZip::BSTR* comment) noexcept override;
};

} // namespace NRar
