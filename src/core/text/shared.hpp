// What the text classes share: string-keyed maps, the cutting of documents into
// terms, and the filling of term-count rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/function_ref.hpp"
#include "core/base/zeroed_matrix.hpp"

namespace velmoran {

// Hashing that lets a map keyed by std::string be searched with a string_view.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Calls on_term for each term of a document, in order: the document is first
// lower-cased with the full Unicode mapping when asked, then cut at runs of
// Unicode White_Space characters; no empty terms.
void for_each_term(std::string_view doc, bool lowercase, function_ref<void(std::string_view)> on_term);

// A zeroed rows x cols result of term counts; std::bad_alloc, before anything is
// allocated, when the machine cannot hold it.
ZeroedMatrix term_matrix(std::size_t rows, std::size_t cols);

// Fills the rows of a zeroed result with term counts, one row after another,
// and lists each row's non-zero columns. No entry is read before its first write:
// a read would map the page of zeros first, and the write then fault again.
class RowCounts {
public:
    explicit RowCounts(ZeroedMatrix& result) : result_(result), row_of_(result.shape[1], SIZE_MAX) {}

    void start_row(std::size_t row) {
        row_ = row;
        values_ = result_.row(row);
        touched_.clear();
    }
    void add(std::size_t column) {
        if (row_of_[column] != row_) {
            row_of_[column] = row_;
            values_[column] = 1.0;
            touched_.push_back(column);
        } else {
            values_[column] += 1.0;
        }
    }
    double* values() { return values_; }
    // The columns the row has counted, each once, in order of first count.
    std::vector<std::size_t>& touched() { return touched_; }

private:
    ZeroedMatrix& result_;
    std::vector<std::size_t> row_of_;  // the last row that counted each column
    std::size_t row_ = SIZE_MAX;
    double* values_ = nullptr;
    std::vector<std::size_t> touched_;
};

// Each document's columns in term order, as a fit learns them: fit_transform
// then fills the result without reading the terms again.
struct LearntColumns {
    std::vector<std::size_t> columns;
    std::vector<std::size_t> ends;

    std::span<const std::size_t> of(std::size_t doc) const {
        const std::size_t begin = doc == 0 ? 0 : ends[doc - 1];
        return {columns.data() + begin, ends[doc] - begin};
    }
};

}  // namespace velmoran
