// From a password to the key of an item: scrypt once for each archive, then HMAC-SHA-256 with the item's id.
#pragma once

#include "archivelib/qpa/directory.h"
#include "frame/secret.h"

namespace NArchiveLib::NQpa {

using Key = SecretBytes<32>;

/// The key of a password in one archive. Its functions throw when memory runs out.
class PasswordKey {
public:
    /// Slow on purpose.
    PasswordKey(std::wstring_view password, const Salt& salt);

    /// The key of the blocks behind a lock. It needs only the lock's id.
    Key BlockKey(const Lock& lock) const;

    /// Completes the lock of an item, which must have one, or of a hidden directory. Its check vouches for
    /// the password and for the sizes, so nobody can shorten an item or pass one off as the directory.
    void Close(Item& item) const;
    void Close(Header& header) const;
    bool Opens(const Item& item) const;
    bool Opens(const Header& header) const;

private:
    Key key_;
};

} // namespace NArchiveLib::NQpa
