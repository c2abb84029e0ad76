// Where a kernel is asked to run. Every kernel computes on the CPU whatever the kind;
// the kind is parsed from a model's device text and kept in its state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velmoran::kernels {

enum class DeviceKind : std::uint32_t { Cpu = 0, Gpu = 1 };

}  // namespace velmoran::kernels

// State form: the variant index as 4 little-endian bytes (core/base/encoding.hpp);
// an index other than 0 or 1 fails with the encoding's invalid-value message.
namespace velmoran::encoding {
template <class E>
struct EnumVariants;
template <>
struct EnumVariants<kernels::DeviceKind> {
    static constexpr std::uint32_t count = 2;
};
}  // namespace velmoran::encoding

namespace velmoran::kernels {

// "cuda", "wgpu" and "gpu" in any letter case give Gpu; anything else Cpu. No trimming.
DeviceKind device_from_string(std::string_view name);

// The kind of a stored variant index, if it names one.
std::optional<DeviceKind> device_from_index(std::uint32_t index);

}  // namespace velmoran::kernels
