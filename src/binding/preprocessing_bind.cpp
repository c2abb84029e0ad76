// The root classes: StandardScaler, MinMaxScaler, LabelEncoder, OneHotEncoder.
// Their state-decoding failures raise ValueError.

#include "binding/py/module.hpp"
#include "core/preprocessing/preprocessing.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
constexpr auto root_errors = EncodingErrors::value_error;

// ---- StandardScaler ----

StandardScaler new_standard_scaler(Call& call) {
    auto [with_mean, with_std] = call.args(arg<bool>("with_mean", true), arg<bool>("with_std", true));
    StandardScaler s;
    s.with_mean = with_mean;
    s.with_std = with_std;
    return s;
}

void standard_scaler_fit(StandardScaler& s, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    unwrap(s.fit(X.view));
}

Ref standard_scaler_transform(const StandardScaler& s, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(s.transform(X.view)));
}

Ref standard_scaler_fit_transform(StandardScaler& s, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    unwrap(s.fit(X.view));
    return to_python(unwrap(s.transform(X.view)));
}

Ref standard_scaler_inverse_transform(const StandardScaler& s, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(s.inverse_transform(X.view)));
}

Ref standard_scaler_mean(const StandardScaler& s) { return to_python(s.mean); }
Ref standard_scaler_var(const StandardScaler& s) { return to_python(s.var); }
Ref standard_scaler_scale(const StandardScaler& s) { return to_python(s.scale); }
std::uint64_t standard_scaler_n_samples_seen(const StandardScaler& s) { return s.n_samples_seen; }

const ClassDef<StandardScaler> standard_scaler_class{
    "StandardScaler", "(with_mean=True, with_std=True)", constructor<&new_standard_scaler>(),
    members({{
                 method<"fit", &standard_scaler_fit>("($self, X)"),
                 method<"transform", &standard_scaler_transform>("($self, X)"),
                 method<"fit_transform", &standard_scaler_fit_transform>("($self, X)"),
                 method<"inverse_transform", &standard_scaler_inverse_transform>("($self, X)"),
                 getter<"mean", &standard_scaler_mean>(),
                 getter<"var", &standard_scaler_var>(),
                 getter<"scale", &standard_scaler_scale>(),
                 getter<"n_samples_seen", &standard_scaler_n_samples_seen>(),
             },
             pickling<StandardScaler, root_errors>()})};

// ---- MinMaxScaler ----

using Range = std::pair<double, double>;

MinMaxScaler new_min_max_scaler(Call& call) {
    auto [range] = call.args(arg<Range>("feature_range", Range{0.0, 1.0}));
    return unwrap(MinMaxScaler::create(range.first, range.second));
}

void min_max_scaler_fit(MinMaxScaler& s, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    unwrap(s.fit(X.view));
}

Ref min_max_scaler_transform(const MinMaxScaler& s, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(s.transform(X.view)));
}

Ref min_max_scaler_fit_transform(MinMaxScaler& s, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    unwrap(s.fit(X.view));
    return to_python(unwrap(s.transform(X.view)));
}

Ref min_max_scaler_inverse_transform(const MinMaxScaler& s, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(s.inverse_transform(X.view)));
}

Ref min_max_scaler_data_min(const MinMaxScaler& s) { return to_python(s.data_min); }
Ref min_max_scaler_data_max(const MinMaxScaler& s) { return to_python(s.data_max); }
Ref min_max_scaler_scale(const MinMaxScaler& s) { return to_python(s.scale); }
Ref min_max_scaler_min(const MinMaxScaler& s) { return to_python(s.min); }
Range min_max_scaler_feature_range(const MinMaxScaler& s) { return s.feature_range; }
// Takes effect at the next fit; the range is not checked here.
void set_min_max_scaler_feature_range(MinMaxScaler& s, Range range) { s.feature_range = range; }

const ClassDef<MinMaxScaler> min_max_scaler_class{
    "MinMaxScaler", "(feature_range=...)", constructor<&new_min_max_scaler>(),
    members({{
                 method<"fit", &min_max_scaler_fit>("($self, X)"),
                 method<"transform", &min_max_scaler_transform>("($self, X)"),
                 method<"fit_transform", &min_max_scaler_fit_transform>("($self, X)"),
                 method<"inverse_transform", &min_max_scaler_inverse_transform>("($self, X)"),
                 getter<"data_min", &min_max_scaler_data_min>(),
                 getter<"data_max", &min_max_scaler_data_max>(),
                 getter<"scale", &min_max_scaler_scale>(),
                 getter<"min", &min_max_scaler_min>(),
                 property<"feature_range", &min_max_scaler_feature_range, &set_min_max_scaler_feature_range>(),
             },
             pickling<MinMaxScaler, root_errors>()})};

// ---- LabelEncoder ----

using Labels = std::vector<std::string>;

LabelEncoderCore new_label_encoder(Call& call) {
    call.no_args();
    return {};
}

void label_encoder_fit_int(LabelEncoderCore& e, Call& call) {
    auto [y] = call.args(arg<VectorArg<std::int64_t>>("y"));
    e.fit_int(y.view);
}

void label_encoder_fit_str(LabelEncoderCore& e, Call& call) {
    auto [y] = call.args(arg<Labels>("y"));
    e.fit_str(std::move(y));
}

void label_encoder_fit_float(LabelEncoderCore& e, Call& call) {
    auto [y] = call.args(arg<VectorArg<double>>("y"));
    e.fit_float(y.view);
}

Ref label_encoder_transform_int(const LabelEncoderCore& e, Call& call) {
    auto [y] = call.args(arg<VectorArg<std::int64_t>>("y"));
    return to_array(unwrap(e.transform_int(y.view)));
}

Ref label_encoder_transform_str(const LabelEncoderCore& e, Call& call) {
    auto [y] = call.args(arg<Labels>("y"));
    return to_array(unwrap(e.transform_str(y)));
}

Ref label_encoder_transform_float(const LabelEncoderCore& e, Call& call) {
    auto [y] = call.args(arg<VectorArg<double>>("y"));
    return to_array(unwrap(e.transform_float(y.view)));
}

Ref label_encoder_inverse_transform_int(const LabelEncoderCore& e, Call& call) {
    auto [y] = call.args(arg<VectorArg<std::int64_t>>("y"));
    return to_array(unwrap(e.inverse_transform_int(y.view)));
}

Ref label_encoder_inverse_transform_str(const LabelEncoderCore& e, Call& call) {
    auto [y] = call.args(arg<VectorArg<std::int64_t>>("y"));
    return to_python(unwrap(e.inverse_transform_str(y.view)));
}

Ref label_encoder_inverse_transform_float(const LabelEncoderCore& e, Call& call) {
    auto [y] = call.args(arg<VectorArg<std::int64_t>>("y"));
    return to_array(unwrap(e.inverse_transform_float(y.view)));
}

Ref label_encoder_get_classes_int(const LabelEncoderCore& e, Call& call) {
    call.no_args();
    return to_python(e.classes_int);
}

Ref label_encoder_get_classes_str(const LabelEncoderCore& e, Call& call) {
    call.no_args();
    return to_python(e.classes_str);
}

Ref label_encoder_get_classes_float(const LabelEncoderCore& e, Call& call) {
    call.no_args();
    return to_python(e.classes_float);
}

const ClassDef<LabelEncoderCore> label_encoder_class{
    "LabelEncoder", "()", constructor<&new_label_encoder>(),
    members({{
                 method<"fit_int", &label_encoder_fit_int>("($self, y)"),
                 method<"fit_str", &label_encoder_fit_str>("($self, y)"),
                 method<"fit_float", &label_encoder_fit_float>("($self, y)"),
                 method<"transform_int", &label_encoder_transform_int>("($self, y)"),
                 method<"transform_str", &label_encoder_transform_str>("($self, y)"),
                 method<"transform_float", &label_encoder_transform_float>("($self, y)"),
                 method<"inverse_transform_int", &label_encoder_inverse_transform_int>("($self, y)"),
                 method<"inverse_transform_str", &label_encoder_inverse_transform_str>("($self, y)"),
                 method<"inverse_transform_float", &label_encoder_inverse_transform_float>("($self, y)"),
                 method<"get_classes_int", &label_encoder_get_classes_int>("($self)"),
                 method<"get_classes_str", &label_encoder_get_classes_str>("($self)"),
                 method<"get_classes_float", &label_encoder_get_classes_float>("($self)"),
             },
             pickling<LabelEncoderCore, root_errors>()})};

// ---- OneHotEncoder ----

using Columns = std::vector<std::vector<std::string>>;

OneHotEncoderCore new_one_hot_encoder(Call& call) {
    auto [handle_unknown] = call.args(arg<std::string>("handle_unknown", "error"));
    return unwrap(OneHotEncoderCore::create(std::move(handle_unknown)));
}

void one_hot_encoder_fit_int(OneHotEncoderCore& e, Call& call) {
    auto [X] = call.args(arg<MatrixArg<std::int64_t>>("X"));
    e.fit_int(X.view);
}

void one_hot_encoder_fit_str(OneHotEncoderCore& e, Call& call) {
    auto [X_cols] = call.args(arg<Columns>("X_cols"));
    e.fit_str(std::move(X_cols));
}

Ref one_hot_encoder_transform_int(const OneHotEncoderCore& e, Call& call) {
    auto [X] = call.args(arg<MatrixArg<std::int64_t>>("X"));
    return to_python(unwrap(e.transform_int(X.view)));
}

Ref one_hot_encoder_transform_str(const OneHotEncoderCore& e, Call& call) {
    auto [X_cols] = call.args(arg<Columns>("X_cols"));
    return to_python(unwrap(e.transform_str(X_cols)));
}

Ref one_hot_encoder_inverse_transform_int(const OneHotEncoderCore& e, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(e.inverse_transform_int(X.view)));
}

Ref one_hot_encoder_inverse_transform_str(const OneHotEncoderCore& e, Call& call) {
    auto [X] = call.args(arg<MatrixArg<double>>("X"));
    return to_python(unwrap(e.inverse_transform_str(X.view)));
}

// An integer column as a new int64 array, a string column as a list of str.
Ref one_hot_encoder_categories(const OneHotEncoderCore& e) {
    Ref list = checked_ref(PyList_New(static_cast<Py_ssize_t>(e.categories.size())));
    for (std::size_t i = 0; i < e.categories.size(); ++i) {
        Ref item = std::visit(
            [](const auto& values) -> Ref {
                if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::vector<std::int64_t>>)
                    return to_array(std::vector<std::int64_t>(values));
                else
                    return to_python(values);
            },
            e.categories[i]);
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return list;
}

const ClassDef<OneHotEncoderCore> one_hot_encoder_class{
    "OneHotEncoder", "(handle_unknown=\"error\")", constructor<&new_one_hot_encoder>(),
    members({{
                 method<"fit_int", &one_hot_encoder_fit_int>("($self, X)"),
                 method<"fit_str", &one_hot_encoder_fit_str>("($self, X_cols)"),
                 method<"transform_int", &one_hot_encoder_transform_int>("($self, X)"),
                 method<"transform_str", &one_hot_encoder_transform_str>("($self, X_cols)"),
                 method<"inverse_transform_int", &one_hot_encoder_inverse_transform_int>("($self, X)"),
                 method<"inverse_transform_str", &one_hot_encoder_inverse_transform_str>("($self, X)"),
                 getter<"categories", &one_hot_encoder_categories>(),
             },
             pickling<OneHotEncoderCore, root_errors>()})};

}  // namespace

void add_standard_scaler(PyObject* module) { add_class(module, standard_scaler_class); }
void add_min_max_scaler(PyObject* module) { add_class(module, min_max_scaler_class); }
void add_label_encoder(PyObject* module) { add_class(module, label_encoder_class); }
void add_one_hot_encoder(PyObject* module) { add_class(module, one_hot_encoder_class); }

}  // namespace velmoran::bind
