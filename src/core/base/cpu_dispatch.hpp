// Kernels built for wider vector units beside baseline x86-64, one variant chosen
// per call from what the processor offers. The dispatch is a plain branch on a
// flag read once, not an ifunc resolver, so it works under every compiler and
// sanitizer we build with.
//
// A kernel is written once as an always-inline body; each variant is a thin
// function with its own target attribute that the body is inlined into:
//
//     VELMORAN_KERNEL_BODY void scale_body(double* x, std::size_t n) { ... }
//     VELMORAN_TARGET_AVX2 void scale_avx2(double* x, std::size_t n) { scale_body(x, n); }
//     void scale_baseline(double* x, std::size_t n) { scale_body(x, n); }
//     void scale(double* x, std::size_t n) {
//         if (cpu_has_avx2()) return scale_avx2(x, n);
//         scale_baseline(x, n);
//     }
//
// Float contraction stays off in every variant, so the variants agree bit for bit
// wherever the body fixes its order of operations. A kernel whose bits may vary
// with the unit (a bound that an exact computation checks after it) may fuse
// multiplies and adds through intrinsics, under VELMORAN_TARGET_AVX2_FMA where
// cpu_has_fma(); every AVX-512 unit has them.
#pragma once

#include <cstdlib>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#define VELMORAN_TARGET_AVX2 [[gnu::target("avx2")]]
#define VELMORAN_TARGET_AVX2_FMA [[gnu::target("avx2,fma")]]
#define VELMORAN_TARGET_AVX512 [[gnu::target("avx512f")]]
#else
#define VELMORAN_TARGET_AVX2
#define VELMORAN_TARGET_AVX2_FMA
#define VELMORAN_TARGET_AVX512
#endif
#define VELMORAN_KERNEL_BODY [[gnu::always_inline]] inline

namespace velmoran {

namespace detail {
struct CpuFeatures {
    bool avx2;
    bool avx512f;
    bool fma;  // the fused multiply-add that every AVX-512 unit and most AVX2 ones have
};

// VELMORAN_CPU_LEVEL caps the variants chosen: "avx2" leaves AVX-512 unused and
// "baseline" both, so the narrower variants can be run, timed and compared on
// any machine; other values change nothing.
inline CpuFeatures capped_features(CpuFeatures found, const char* level) {
    if (level == nullptr) return found;
    const std::string_view cap = level;
    if (cap == "baseline") return {false, false, false};
    if (cap == "avx2") return {found.avx2, false, found.fma};
    return found;
}

inline CpuFeatures detect_cpu_features() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    const CpuFeatures found{__builtin_cpu_supports("avx2") != 0, __builtin_cpu_supports("avx512f") != 0,
                            __builtin_cpu_supports("fma") != 0};
    return capped_features(found, std::getenv("VELMORAN_CPU_LEVEL"));
#else
    return {false, false, false};
#endif
}

inline const CpuFeatures& cpu_features() {
    static const CpuFeatures features = detect_cpu_features();
    return features;
}
}  // namespace detail

inline bool cpu_has_avx2() { return detail::cpu_features().avx2; }
inline bool cpu_has_avx512f() { return detail::cpu_features().avx512f; }
inline bool cpu_has_fma() { return detail::cpu_features().fma; }

}  // namespace velmoran
