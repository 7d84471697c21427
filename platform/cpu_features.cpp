#include "platform/cpu_features.h"

namespace arv::platform {

#if defined(__x86_64__) || defined(__i386__)
bool HasMMX() {
    return __builtin_cpu_supports("mmx");
}
bool HasSSE2() {
    return __builtin_cpu_supports("sse2");
}
bool HasSSE3() {
    return __builtin_cpu_supports("sse3");
}
#else
bool HasMMX() {
    return false;
}
bool HasSSE2() {
    return false;
}
bool HasSSE3() {
    return false;
}
#endif

}  // namespace arv::platform
