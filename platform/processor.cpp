/*
 * Asks the processor for the AES and carry-less multiplication instructions, each width requiring
 * the narrower one.
 */
#include "platform/processor.h"

#include <cpuid.h>

namespace NPlatform {
namespace {

/// Not every compiler's `__builtin_cpu_supports` knows this feature.
bool HasVaes()
{
    constexpr unsigned kExtendedFeatures = 7;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // The call gives 0 if the processor lacks this leaf.
    return __get_cpuid_count(kExtendedFeatures, 0, &eax, &ebx, &ecx, &edx) && (ecx & bit_VAES) != 0;
}

} // namespace

bool HasAesNi()
{
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul");
}

bool HasVaes256()
{
    // The VAES bit tells nothing about the operating system; the AVX2 check also covers its
    // support for the wide registers.
    return HasAesNi() && HasVaes() && __builtin_cpu_supports("vpclmulqdq") && __builtin_cpu_supports("avx2");
}

bool HasVaes512()
{
    return HasVaes256() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

} // namespace NPlatform
