// The processor's features and how many processors the work may use.

#include "platform/cpu_features.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace arv::platform {

#if defined(__x86_64__) || defined(__i386__)
bool HasMMX() {
    // __builtin_cpu_supports checks the feature bits the compiler's runtime read from the
    // processor, so the answer holds for the machine the program runs on.
    return __builtin_cpu_supports("mmx");
}
bool HasSSE2() {
    return __builtin_cpu_supports("sse2");
}
bool HasSSE3() {
    return __builtin_cpu_supports("sse3");
}
TVectorUnit WidestVectorUnit() {
    // The levels are checked in order, and the first missing feature returns the level before.
    // Example: a processor with AVX2 but no FMA gets Sse4.
    if (!__builtin_cpu_supports("ssse3"))
        return TVectorUnit::None;
    if (!(__builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
          __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes")))
        return TVectorUnit::Ssse3;
    if (!(__builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
          __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
          __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c")))
        return TVectorUnit::Sse4;
    if (!(__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
          __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw")))
        return TVectorUnit::Avx2;
    return TVectorUnit::Avx512;
}
#else
// On other architectures no x86 feature is reported.
bool HasMMX() {
    return false;
}
bool HasSSE2() {
    return false;
}
bool HasSSE3() {
    return false;
}
TVectorUnit WidestVectorUnit() {
    return TVectorUnit::None;
}
#endif

int UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The count comes from this process's affinity mask. When that call fails,
    // hardware_concurrency is used instead; it may return 0, which the std::max turns into 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace arv::platform
