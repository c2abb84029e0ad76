// The root classes: StandardScaler, MinMaxScaler, LabelEncoder, OneHotEncoder.
// Their state-decoding failures raise ValueError.
#include "binding/preprocessing_bind.hpp"

#include "binding/py/module.hpp"
#include "core/preprocessing.hpp"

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

}  // namespace

void add_standard_scaler(PyObject* module) { add_class(module, standard_scaler_class); }

}  // namespace velmoran::bind
