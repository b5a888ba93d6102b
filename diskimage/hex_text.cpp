/*
 * Makes the digits from the lowest up and then reverses them, so 0x1f with 4 digits gives 001f; a
 * longer value is not cut.
 */
#include "diskimage/hex_text.h"

std::string HexText(uint32_t value, size_t digits)
{
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string reversed;
    for (; value != 0 || reversed.size() < digits; value /= kDigits.size())
        reversed += kDigits[value % kDigits.size()];
    return {reversed.rbegin(), reversed.rend()};
}

std::string GuidText(const GUID& guid)
{
    std::string text = HexText(guid.Data1, 8) + '-' + HexText(guid.Data2, 4) + '-' + HexText(guid.Data3, 4);
    // Dashes before bytes 0 and 2 split Data4 into groups of 4 and 12 digits.
    for (size_t index = 0; index < guid.Data4.size(); ++index)
        text += (index == 0 || index == 2 ? "-" : "") + HexText(guid.Data4[index], 2);
    return text;
}
