#include "core/text/shared.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include <climits>
#include <new>

#include "core/base/fault.hpp"
#include "core/base/memory_need.hpp"

namespace velmoran {
namespace {

// Byte length of the White_Space character that starts at s[i], or 0. Lead
// bytes never occur inside a UTF-8 sequence, so testing every byte is safe.
std::size_t separator_at(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) -> unsigned {
        return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
    };
    const unsigned lead = byte(0);
    if ((lead >= 0x09 && lead <= 0x0D) || lead == 0x20) return 1;
    if (lead == 0xC2) return byte(1) == 0x85 || byte(1) == 0xA0 ? 2 : 0;  // U+0085, U+00A0
    if (lead == 0xE1) return byte(1) == 0x9A && byte(2) == 0x80 ? 3 : 0;  // U+1680
    if (lead == 0xE2) {
        const unsigned last = byte(2);
        if (byte(1) == 0x80)  // U+2000..U+200A, U+2028, U+2029, U+202F
            return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF ? 3 : 0;
        return byte(1) == 0x81 && last == 0x9F ? 3 : 0;  // U+205F
    }
    if (lead == 0xE3) return byte(1) == 0x80 && byte(2) == 0x80 ? 3 : 0;  // U+3000
    return 0;
}

// Full Unicode lower-casing in the root locale (multi-character mappings and
// final sigma included), into `out`.
void lower_into(std::string_view text, std::string& out) {
    check(text.size() <= INT32_MAX, "a term longer than 2 GiB cannot be lower-cased");
    out.clear();
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    check(U_SUCCESS(status), "lower-casing failed");
}

}  // namespace

ZeroedMatrix term_matrix(std::size_t rows, std::size_t cols) {
    require_memory({bytes_for<double>(rows, cols)});
    return ZeroedMatrix(rows, cols);
}

void for_each_term(std::string_view doc, bool lowercase, function_ref<void(std::string_view)> on_term) {
    // Lower-casing each term on its own gives the same terms as lower-casing the
    // whole document first: no character lower-cases to or from White_Space, and
    // the final-sigma context never reaches across White_Space.
    std::string lowered;
    const auto emit = [&](std::string_view term) {
        if (term.empty()) return;
        if (!lowercase) return on_term(term);
        lower_into(term, lowered);
        on_term(lowered);
    };
    std::size_t start = 0;
    for (std::size_t i = 0; i < doc.size();) {
        if (const std::size_t n = separator_at(doc, i); n > 0) {
            emit(doc.substr(start, i - start));
            i += n;
            start = i;
        } else {
            ++i;
        }
    }
    emit(doc.substr(start));
}

}  // namespace velmoran
