// The instructions that this processor has and the operating system allows.
#pragma once

namespace NPlatform {

/// AES and carry-less multiplication, on registers of 128, 256 and 512 bits.
bool HasAesNi();
bool HasVaes256();
bool HasVaes512();

} // namespace NPlatform
