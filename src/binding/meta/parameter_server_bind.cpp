// ParameterServer: federated averaging of SGDClassifier objects.
#include <memory>

#include "binding/linear/linear_model_bind.hpp"
#include "binding/meta/parameter_server_doc.hpp"
#include "binding/py/module.hpp"
#include "core/meta/parameter_server.hpp"

namespace velmoran::bind {

// The core models of a sequence of SGDClassifier objects, each borrowed for
// reading while this lives.
struct BorrowedClassifiers {
    // Holds a reference to each Python SGDClassifier, so that the instances that models points
    // into stay alive while this struct lives.
    std::vector<py::Ref> objects;
    // One guard per element, holding a shared borrow on that instance's flag until the struct is
    // destroyed.
    std::vector<std::shared_ptr<py::BorrowGuard>> borrows;  // shared: the argument reader copies values
    // Pointers to each instance's core value, parallel to objects and borrows; this is the form
    // ParameterServer::aggregate receives.
    std::vector<const SGDClassifier*> models;
};

}  // namespace velmoran::bind

namespace velmoran::py {

// Lets a Python sequence be read as BorrowedClassifiers wherever a bound method declares that
// argument type, as aggregate does.
template <>
struct From<bind::BorrowedClassifiers> {
    static bind::BorrowedClassifiers convert(PyObject* o) {
        // The length is read first, and the items are then fetched by index one at a time.
        const Py_ssize_t n = sequence_length(o);
        PyTypeObject* type = bind::sgd_classifier_class.type();
        bind::BorrowedClassifiers out;
        for (Py_ssize_t i = 0; i < n; ++i) {
            // PySequence_GetItem returns a new reference or null; checked_ref takes ownership of
            // that reference.
            Ref item = checked_ref(PySequence_GetItem(o, i));
            // PyObject_TypeCheck also accepts subclasses of this library's SGDClassifier type; any
            // other object is refused with the type's qualified name.
            if (!PyObject_TypeCheck(item.get(), type)) raise_expected(qualified_type_name(type), item.get());
            auto& inst = instance_of<SGDClassifier>(item.get());
            // The borrow is taken before the pointer is stored, so every entry in models is
            // already covered by a guard.
            out.borrows.push_back(std::make_shared<BorrowGuard>(inst.flag, Borrow::shared));
            out.models.push_back(&inst.value);
            out.objects.push_back(std::move(item));
        }
        return out;
    }
};

}  // namespace velmoran::py

namespace velmoran::bind {
namespace {

using namespace velmoran::py;
using meta::ParameterServer;

// models is taken by value, so its borrows last until aggregate returns. The core result is
// unwrapped and wrapped as a new Python SGDClassifier.
Ref aggregate(const ParameterServer& self, BorrowedClassifiers models) {
    return sgd_classifier_class.wrap(unwrap(self.aggregate(models.models)));
}

// ParameterServer takes no constructor arguments.
const ClassDef<ParameterServer> server_class{"ParameterServer",
                                             init<ParameterServer>(),
                                             {
                                                 method<"aggregate", &aggregate>("models"),
                                             },
                                             parameter_server_doc};

}  // namespace

// Registers ParameterServer under the module passed in.
void bind_federated(PyObject* module) { add_class(module, server_class); }

}  // namespace velmoran::bind
