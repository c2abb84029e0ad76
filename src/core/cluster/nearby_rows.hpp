// Rows in an order that keeps near rows together, and balls that bound the rows
// of each panel and of each block of panels in that order: two panels whose
// balls lie further apart than the radius hold no pair of rows within it, so a
// sweep over every pair need not meet their tile. The order comes from splitting
// the rows, again and again, across the line through two far-apart rows.
#pragma once

#include <cstddef>
#include <vector>

#include "core/base/array.hpp"
#include "core/cluster/pair_distances.hpp"

namespace velmoran {

// Row indices of X in the order, cut into runs of whole blocks of panels.
std::vector<std::size_t> nearby_order(MatrixView<double> X);

class PanelBalls {
public:
    // Balls around the panels of W and their blocks of kBlockPanels; r2 may be
    // 0 or +infinity (nothing apart).
    PanelBalls(const RowPanels& W, double r2);

    bool panels_apart(std::size_t p, std::size_t q) const { return panels_.apart(p, q, reach_); }
    bool blocks_apart(std::size_t a, std::size_t b) const { return blocks_.apart(a, b, reach_); }

private:
    struct Balls {
        std::size_t d = 0;
        std::vector<double> centres;  // d values a ball
        std::vector<double> radii;
        bool apart(std::size_t i, std::size_t j, double reach) const;
    };
    static Balls around(const RowPanels& W, std::size_t panels_a_ball);

    double reach_;  // the radius, with room for rounding
    Balls panels_, blocks_;
};

}  // namespace velmoran
