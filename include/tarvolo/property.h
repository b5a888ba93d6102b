// Properties of items and archives: their identifiers and their tagged values.
#pragma once

#include "tarvolo/bstr.h"
#include "tarvolo/status.h"

#include <concepts>
#include <optional>

using PROPID = uint32_t;

enum : PROPID {
    kpidMainSubfile = 1,
    kpidPath = 3,
    kpidName = 4,
    kpidExtension = 5,
    kpidIsDir = 6,
    kpidSize = 7,
    kpidPackSize = 8,
    kpidAttrib = 9,
    kpidCTime = 10,
    kpidATime = 11,
    kpidMTime = 12,
    kpidSolid = 13,
    kpidCommented = 14,
    kpidEncrypted = 15,
    kpidSplitBefore = 16,
    kpidSplitAfter = 17,
    kpidCRC = 19,
    kpidIsAnti = 21,
    kpidMethod = 22,
    kpidComment = 28,
    kpidPosition = 29,
    kpidUnpackVer = 33,
    kpidIsVolume = 35,
    kpidOffset = 36,
    kpidPhySize = 44,
    kpidSymLink = 54, ///< The target of a symbolic link, as the archive holds it.
    kpidError = 55,
    kpidSha1 = 67,
    kpidErrorFlags = 71,
    /// Of an archive in volumes: the number of the one that was opened, from 0. Of an item: that of the
    /// volume in which it begins.
    kpidVolumeIndex = 80,
    kpidHardLink = 90, ///< The path of the item of which this one is a second name.
    kpidCopyLink = 95, ///< The path of the item of which this one holds a copy.

    // Known to our build of the archive library only.
    kpidChunkSize = 0x9000,
    kpidCommentBytes = 0x9001,
    kpidCommentLength = 0x9002,
};

using VARTYPE = uint16_t;

enum : VARTYPE {
    VT_EMPTY = 0,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_BOOL = 11,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_FILETIME = 64,
    VT_BYREF = 0x4000,
};

using VARIANT_BOOL = int16_t;
TARVOLO_LOCAL inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
TARVOLO_LOCAL inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

/// A value as it crosses an interface. It is a template because the archive library has wider characters.
template <class Char>
struct TaggedValue {
    VARTYPE vt;
    std::array<uint16_t, 3> reserved;
    union {
        uint64_t uhVal;
        int64_t hVal;
        uint32_t ulVal;
        int32_t lVal;
        uint16_t uiVal;
        uint8_t bVal;
        VARIANT_BOOL boolVal;
        FILETIME filetime;
        Char* bstrVal;
        const uint8_t* pbVal;
    };

    // Each is empty when the value has another type.
    std::optional<bool> Bool() const { return If(VT_BOOL, boolVal != VARIANT_FALSE); }
    std::optional<uint32_t> UInt32() const { return If(VT_UI4, ulVal); }
    std::optional<uint64_t> UInt64() const { return If(VT_UI8, uhVal); }
    std::optional<FILETIME> Time() const { return If(VT_FILETIME, filetime); }
    /// A number of either width.
    std::optional<uint64_t> Number() const { return vt == VT_UI4 ? ulVal : UInt64(); }
    /// Valid while the value lives.
    std::optional<std::basic_string_view<Char>> Text() const
    {
        if (vt != VT_BSTR)
            return std::nullopt;
        return std::basic_string_view<Char>(bstrVal, SysStringLen(bstrVal));
    }

private:
    template <class T>
    std::optional<T> If(VARTYPE type, T value) const
    {
        return vt == type ? std::optional<T>(value) : std::nullopt;
    }
};

using PROPVARIANT = TaggedValue<WCHAR>;
static_assert(sizeof(PROPVARIANT) == 16 && offsetof(PROPVARIANT, uhVal) == 8);

/// Frees what the value owns and leaves it empty.
template <class Char>
void PropVariantClear(TaggedValue<Char>* value) noexcept
{
    if (value->vt == VT_BSTR)
        SysFreeString(value->bstrVal);
    *value = {};
}

/// Owns a value. Making a text throws when memory runs out.
template <class Char>
class BasicPropVariant : public TaggedValue<Char> {
    using Value = TaggedValue<Char>;

public:
    BasicPropVariant() : Value{} {}
    BasicPropVariant(std::same_as<bool> auto flag) : Value{VT_BOOL, {}, {}}
    {
        this->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
    }
    BasicPropVariant(uint32_t number) : Value{VT_UI4, {}, {number}} {}
    BasicPropVariant(uint64_t number) : Value{VT_UI8, {}, {number}} {}
    BasicPropVariant(FILETIME time) : Value{VT_FILETIME, {}, {time.Ticks()}} {}
    BasicPropVariant(BasicBstr<Char> text) : Value{VT_BSTR, {}, {}} { this->bstrVal = text.Detach(); }
    BasicPropVariant(std::basic_string_view<Char> text) : BasicPropVariant(BasicBstr<Char>(text)) {}
    BasicPropVariant(BasicPropVariant&& other) noexcept : Value(other.Detach()) {}
    ~BasicPropVariant() { PropVariantClear(this); }

    BasicPropVariant& operator=(BasicPropVariant other) noexcept
    {
        std::swap<Value>(*this, other);
        return *this;
    }

    /// Passes the value on to the caller.
    [[nodiscard]] Value Detach() noexcept { return std::exchange<Value>(*this, Value{}); }

    /// The emptied value, as the out-parameter of a call.
    Value* Put()
    {
        PropVariantClear(this);
        return this;
    }
};

using PropVariant = BasicPropVariant<WCHAR>;

/// Answers a request for a property: `return Answer(value, item.size);`. What `out` held is not looked at.
template <class Char, class T>
HRESULT Answer(TaggedValue<Char>* out, T&& value) noexcept
{
    return Guarded([&] {
        *out = BasicPropVariant<Char>(std::forward<T>(value)).Detach();
        return S_OK;
    });
}
