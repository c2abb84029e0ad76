// A tree node's quick read of its common form ends exactly as the field-by-field
// read of every node: the same fields, or the same error, on intact, cut and
// damaged bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/encoding.hpp"
#include "core/tree/node.hpp"

namespace velmoran {
namespace {

using encoding::ByteSource;

// Result of one read: the error text, the node as the reader left it, and how far the source had
// advanced.
struct Outcome {
    std::string error;  // empty on success
    TreeNode node;
    std::size_t read = 0;
};

template <class Read>
Outcome outcome(const std::vector<std::uint8_t>& bytes, Read read) {
    // A fresh ByteSource per call lets both readers start at position zero on identical bytes; the
    // position is recorded even after a failure.
    ByteSource source(bytes);
    Outcome out;
    Status status = read(source, out.node);
    if (!status.ok()) out.error = status.error().text;
    out.read = source.position();
    return out;
}

void expect_same(const Outcome& quick, const Outcome& fields, const std::string& where) {
    EXPECT_EQ(quick.error, fields.error) << where;
    // When the field-by-field read fails, only the error text is compared, so the position and the
    // partly filled node may differ.
    if (!fields.error.empty()) return;
    EXPECT_EQ(quick.read, fields.read) << where;
    // Nodes are compared through their encodings rather than field by field.
    EXPECT_EQ(encoding::encode(quick.node), encoding::encode(fields.node)) << where;
}

std::vector<TreeNode> sample_nodes() {
    // The samples cover an internal split with nan_go_left set, leaves with one and three values,
    // a default node, and a categorical copy of the split.
    TreeNode internal{.feature_idx = 3, .threshold = 0.5, .left = 1, .right = 2, .value = {0.25, 0.75}, .n_samples = 8};
    internal.nan_go_left = true;
    TreeNode categorical = internal;
    categorical.is_categorical = true;
    categorical.left_categories = {1.0, 4.0};
    return {internal, TreeNode{.value = {2.5}, .n_samples = 3}, TreeNode{.value = {0.2, 0.3, 0.5}, .n_samples = 5},
            TreeNode{}, categorical};
}

TEST(TreeNodeCodec, QuickReadEndsAsTheFieldByFieldRead) {
    const auto quick = [](ByteSource& s, TreeNode& n) { return encoding::read(s, n); };
    const auto fields = [](ByteSource& s, TreeNode& n) { return encoding::RecordCodec<TreeNode>::read(s, n); };
    for (const TreeNode& node : sample_nodes()) {
        const std::vector<std::uint8_t> bytes = encoding::encode(node);
        expect_same(outcome(bytes, quick), outcome(bytes, fields), "intact");
        // Every strict prefix is tried, starting with empty input; a 20-byte encoding gives cuts
        // of 0 through 19 bytes.
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            const std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
            expect_same(outcome(part, quick), outcome(part, fields), "cut at " + std::to_string(cut));
        }
        for (std::size_t at = 0; at < bytes.size(); ++at)
            for (std::uint8_t byte : {0x00, 0x01, 0x02, 0x03, 0xFF}) {
                std::vector<std::uint8_t> damaged = bytes;
                damaged[at] = byte;
                expect_same(outcome(damaged, quick), outcome(damaged, fields),
                            "byte " + std::to_string(at) + " set to " + std::to_string(byte));
            }
    }
}

}  // namespace
}  // namespace velmoran
