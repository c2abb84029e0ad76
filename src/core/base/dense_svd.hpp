#pragma once

// Eigen's divide-and-conquer SVD of a dense double matrix is the costliest
// template the engine compiles (most of a minute per file at -O3). It is
// instantiated once, in dense_svd.cpp; a file that takes an SVD includes this
// header so that it links to that copy instead of compiling its own.
#include <Eigen/Dense>

extern template class Eigen::BDCSVD<Eigen::MatrixXd>;
