#include "kernels/device.hpp"

#include <string>

namespace velmoran::kernels {

DeviceKind device_from_string(std::string_view name) {
    // ASCII lower-casing decides the same as full Unicode lower-casing here: no
    // non-ASCII character lower-cases to one of the ASCII letters compared below.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "cuda" || lower == "wgpu" || lower == "gpu" ? DeviceKind::Gpu : DeviceKind::Cpu;
}

std::optional<DeviceKind> device_from_index(std::uint32_t index) {
    switch (index) {
        case 0:
            return DeviceKind::Cpu;
        case 1:
            return DeviceKind::Gpu;
        default:
            return std::nullopt;
    }
}

}  // namespace velmoran::kernels
