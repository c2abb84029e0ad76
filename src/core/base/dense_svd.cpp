/*
 * Compiles the one shared copy of Eigen's double-matrix BDCSVD.
 */
#include "core/base/dense_svd.hpp"

template class Eigen::BDCSVD<Eigen::MatrixXd>;
