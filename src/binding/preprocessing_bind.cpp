// The root classes: StandardScaler, MinMaxScaler, LabelEncoder, OneHotEncoder.
// Their state-decoding failures raise ValueError.

#include "binding/preprocessing_doc.hpp"
#include "binding/py/module.hpp"
#include "core/preprocessing/label_encoder.hpp"
#include "core/preprocessing/min_max_scaler.hpp"
#include "core/preprocessing/one_hot_encoder.hpp"
#include "core/preprocessing/standard_scaler.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
// Shared by all four classes' pickling<> entries and by set_feature_range, so every refusal made
// at this layer surfaces as the same exception type.
constexpr auto root_errors = EncodingErrors::value_error;

// fit, then transform of the same X.
template <class Scaler>
Result<Array2<double>> fit_transform(Scaler& s, MatrixView<double> X) {
    // VM_TRY returns the fit's error at once, so transform runs only after a fit that succeeded.
    VM_TRY(s.fit(X));
    // The statistics just learned from this same X are applied back to it.
    return s.transform(X);
}

// The four methods both scalers share. Scaler must provide fit, transform and inverse_transform
// taking X, and fit_transform is composed from the first two.
template <class Scaler>
std::vector<Member> scaler_methods() {
    return {
        method<"fit", &Scaler::fit>("X"),
        method<"transform", &Scaler::transform>("X"),
        method<"fit_transform", &fit_transform<Scaler>>("X"),
        method<"inverse_transform", &Scaler::inverse_transform>("X"),
    };
}

// ---- StandardScaler ----

const ClassDef<StandardScaler> standard_scaler_class{
    "StandardScaler",
    init(arg<"with_mean", &StandardScaler::with_mean>(), arg<"with_std", &StandardScaler::with_std>()),
    {
        scaler_methods<StandardScaler>(),
        field<"mean", &StandardScaler::mean>(),
        field<"var", &StandardScaler::var>(),
        field<"scale", &StandardScaler::scale>(),
        field<"n_samples_seen", &StandardScaler::n_samples_seen>(),
        pickling<StandardScaler, root_errors>(),
    },
    standard_scaler_doc,
};

// ---- MinMaxScaler ----

Result<MinMaxScaler> checked_range(MinMaxScaler s) {
    // Construction first fills feature_range from the keyword, then passes it through the same
    // factory as create, so a refused range fails the constructor call with the factory's error.
    // Every other field of s is dropped.
    return MinMaxScaler::create(s.feature_range.first, s.feature_range.second);
}

std::pair<double, double> feature_range(const MinMaxScaler& s) { return s.feature_range; }

void set_feature_range(MinMaxScaler& s, std::pair<double, double> range) {
    // The check runs before the assignment, so a refused range raises through root_errors and
    // leaves the stored range as it was.
    unwrap(MinMaxScaler::check_new_range(range), root_errors);
    // Only this field changes: data_min, data_max, scale and min keep the values of the last fit.
    s.feature_range = range;
}

// init<&checked_range> hands the filled object to checked_range, whose Result decides whether the
// construction succeeds.
const ClassDef<MinMaxScaler> min_max_scaler_class{
    "MinMaxScaler",
    init<&checked_range>(arg<"feature_range", &MinMaxScaler::feature_range>("...")),
    {
        scaler_methods<MinMaxScaler>(),
        field<"data_min", &MinMaxScaler::data_min>(),
        field<"data_max", &MinMaxScaler::data_max>(),
        field<"scale", &MinMaxScaler::scale>(),
        field<"min", &MinMaxScaler::min>(),
        // Takes effect at the next fit; the bounds must be finite and in order.
        property<"feature_range", &feature_range, &set_feature_range>(),
        pickling<MinMaxScaler, root_errors>(),
    },
    min_max_scaler_doc,
};

// ---- LabelEncoder ----

using Encoder = LabelEncoderCore;

// There are no constructor arguments. The get_classes_* names bind to the core's classes_*
// methods. The transforms and the int and float inverses carry as_array, while
// inverse_transform_str and the class getters return their results without it.
const ClassDef<LabelEncoderCore> label_encoder_class{
    "LabelEncoder",
    init<LabelEncoderCore>(),
    {
        method<"fit_int", &Encoder::fit_int>("y"),
        method<"fit_str", &Encoder::fit_str>("y"),
        method<"fit_float", &Encoder::fit_float>("y"),
        method<"transform_int", &Encoder::transform_int>("y", as_array),
        method<"transform_str", &Encoder::transform_str>("y", as_array),
        method<"transform_float", &Encoder::transform_float>("y", as_array),
        method<"inverse_transform_int", &Encoder::inverse_transform_int>("y", as_array),
        method<"inverse_transform_str", &Encoder::inverse_transform_str>("y"),
        method<"inverse_transform_float", &Encoder::inverse_transform_float>("y", as_array),
        method<"get_classes_int", &Encoder::classes_int>(),
        method<"get_classes_str", &Encoder::classes_str>(),
        method<"get_classes_float", &Encoder::classes_float>(),
        pickling<LabelEncoderCore, root_errors>(),
    },
    label_encoder_doc,
};

// ---- OneHotEncoder ----

Result<OneHotEncoderCore> checked_handling(OneHotEncoderCore e) {
    // Same pattern as checked_range: the handle_unknown string written by init is moved into the
    // factory, which decides whether it is accepted.
    return OneHotEncoderCore::create(std::move(e.handle_unknown));
}

// An integer column as a new int64 array, a string column as a list of str.
Ref categories(const OneHotEncoderCore& e) {
    // One slot per fitted column, each filled below. With no categories (before fit) this is an
    // empty list.
    Ref list = checked_ref(PyList_New(static_cast<Py_ssize_t>(e.categories.size())));
    for (std::size_t i = 0; i < e.categories.size(); ++i) {
        // Each column holds one alternative of the variant, and the branch is chosen at compile
        // time from the type held.
        Ref item = std::visit(
            [](const auto& values) -> Ref {
                // The int64 branch copies the vector into a new array, so changes made from Python
                // never reach the encoder's categories. Any other alternative goes through
                // to_python.
                if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::vector<std::int64_t>>)
                    return to_array(std::vector<std::int64_t>(values));
                else return to_python(values);
            },
            e.categories[i]);
        // PyList_SetItem steals the reference, so release() hands ownership over rather than
        // dropping it. The slots are fresh, so nothing is displaced.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

using OneHot = OneHotEncoderCore;

// The converted columns are moved out of the Columns argument into the core's fit rather than
// copied.
void fit_str(OneHot& e, Columns<std::string> X_cols) { e.fit_str(std::move(X_cols.columns)); }

// The argument is const here, so the columns are only read, not moved as in fit_str.
Result<Array2<double>> transform_str(const OneHot& e, const Columns<std::string>& X_cols) {
    return e.transform_str(X_cols.columns);
}

// fit_str and transform_str bind to the free wrappers above under the X_cols keyword. The int
// methods and both inverses bind straight to the core, and categories is exposed through a getter
// with no setter.
const ClassDef<OneHotEncoderCore> one_hot_encoder_class{
    "OneHotEncoder",
    init<&checked_handling>(arg<"handle_unknown", &OneHot::handle_unknown>()),
    {
        method<"fit_int", &OneHot::fit_int>("X"),
        method<"fit_str", &fit_str>("X_cols"),
        method<"transform_int", &OneHot::transform_int>("X"),
        method<"transform_str", &transform_str>("X_cols"),
        method<"inverse_transform_int", &OneHot::inverse_transform_int>("X"),
        method<"inverse_transform_str", &OneHot::inverse_transform_str>("X"),
        getter<"categories", &categories>(),
        pickling<OneHotEncoderCore, root_errors>(),
    },
    one_hot_encoder_doc,
};

}  // namespace

// One entry point per class, so the caller can add each type to the module separately.
void add_standard_scaler(PyObject* module) { add_class(module, standard_scaler_class); }
void add_min_max_scaler(PyObject* module) { add_class(module, min_max_scaler_class); }
void add_label_encoder(PyObject* module) { add_class(module, label_encoder_class); }
void add_one_hot_encoder(PyObject* module) { add_class(module, one_hot_encoder_class); }

}  // namespace velmoran::bind
