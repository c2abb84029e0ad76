// The feature selectors, in their registration order: RFE, SequentialFeatureSelector.
#include "binding/meta/feature_selection_doc.hpp"
#include "binding/py/module.hpp"
#include "core/meta/feature_selection.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using meta::RFE;
using meta::SequentialFeatureSelector;

// A list of bool (not an array), or None before the first fit.
template <class T>
Ref support(const T& self) {
    // An unset support_ means fit has not run yet, so the getter returns None rather than an empty
    // list.
    if (!self.support_) return none();
    // The list is created at full length, and each slot is filled below with PyList_SetItem, which
    // steals a reference; Ref::borrow(...).release() therefore hands it a new reference to Py_True
    // or Py_False.
    Ref list = checked_ref(PyList_New(Py_ssize_t(self.support_->size())));
    for (std::size_t j = 0; j < self.support_->size(); ++j)
        PyList_SetItem(list.get(), Py_ssize_t(j), Ref::borrow((*self.support_)[j] ? Py_True : Py_False).release());
    return list;
}

// ranking_ follows the same convention as support_: it is converted with to_python once set, and
// is None before fit.
Ref ranking(const RFE& self) { return self.ranking_ ? to_python(*self.ranking_) : none(); }

// RFE and SequentialFeatureSelector share fit(X, y), transform(X) and the support_ getter,
// instantiated per type so that support<T> reads that type's support_.
template <class T>
std::vector<Member> selector_members() {
    return {
        method<"fit", &T::fit>("X", "y", release_gil),
        method<"transform", &T::transform>("X", release_gil),
        getter<"support_", &support<T>>(),
    };
}

// n_features_to_select is checked to be at least 1 directly, while step's check is wrapped in
// checked_at_fit. The member list adds the ranking_ getter, which only RFE has, after the shared
// members.
const ClassDef<RFE> rfe_class{"RFE",
                              init(arg<"n_features_to_select", &RFE::n_features_to_select>(count_at_least(1)),
                                   arg<"step", &RFE::step>(checked_at_fit(count_at_least(1)))),
                              {
                                  selector_members<RFE>(),
                                  getter<"ranking_", &ranking>(),
                              },
                              rfe_doc};

// tol must be finite, and cv's check of at least 2 folds is wrapped in checked_at_fit. n_jobs
// takes no check, matching its doc as a setting that is stored only.
const ClassDef<SequentialFeatureSelector> sequential_class{
    "SequentialFeatureSelector",
    init(arg<"n_features_to_select", &SequentialFeatureSelector::n_features_to_select>(count_at_least(1)),
         arg<"tol", &SequentialFeatureSelector::tol>(finite_number()),
         arg<"direction", &SequentialFeatureSelector::direction>("..."),
         arg<"cv", &SequentialFeatureSelector::cv>(checked_at_fit(count_at_least(2))),
         arg<"n_jobs", &SequentialFeatureSelector::n_jobs>()),
    selector_members<SequentialFeatureSelector>(), sequential_feature_selector_doc};

}  // namespace

// The classes are added in the order listed in the file's header comment.
void bind_feature_selection(PyObject* module) {
    add_class(module, rfe_class);
    add_class(module, sequential_class);
}

}  // namespace velmoran::bind
