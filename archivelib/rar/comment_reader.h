// The comment of a RAR archive, which the stock handler does not give for RAR 4. Up to version 2 it is a
// block inside the main header; later it is a sub-block, packed and encrypted like an item; RAR 5 keeps it in
// a service header, in UTF-8.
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
