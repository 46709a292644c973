#pragma once
// The processor architecture the program is compiled for, by the names that
// pages (`get_system_info`) and release manifests use.
namespace nuvra::build {

inline constexpr const char* kArch =
#if defined(__x86_64__)
    "x86_64"
#elif defined(__i386__)
    "x86"
#elif defined(__aarch64__)
    "aarch64"
#elif defined(__arm__)
    "arm"
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64"
#elif defined(__powerpc64__)
    "powerpc64"
#elif defined(__s390x__)
    "s390x"
#elif defined(__loongarch64)
    "loongarch64"
#else
#error "no name for this processor architecture"
#endif
    ;

}  // namespace nuvra::build
