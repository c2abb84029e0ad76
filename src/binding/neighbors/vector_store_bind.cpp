// VectorStore: exact nearest-vector search, with the interpreter lock held.
#include "binding/neighbors/vector_store_doc.hpp"
#include "binding/py/module.hpp"
#include "core/neighbors/vector_store.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

// The store is taken out of VectorStore::create's result by unwrap, so a Python VectorStore exists
// only when create succeeds.
VectorStore new_vector_store(MatrixView<double> vectors) { return unwrap(VectorStore::create(vectors)); }

// (int64 indices, float64 distances), both handed to NumPy without a copy.
Ref search(const VectorStore& store, VectorView<double> query, std::uint64_t k) {
    VectorMatches matches = unwrap(store.search(query, k));
    Ref indices = to_array(std::move(matches.indices));
    Ref distances = to_array(std::move(matches.distances));
    // The tuple order is indices first, then distances, the reverse of kneighbors in the neighbour
    // estimators.
    return checked_ref(PyTuple_Pack(2, indices.get(), distances.get()));
}

const ClassDef<VectorStore> vector_store_class{"VectorStore",
                                               constructor<&new_vector_store>("vectors"),
                                               {
                                                   method<"search", &search>("query", "k"),
                                               },
                                               vector_store_doc};

}  // namespace

// The registration function's name, bind_rag, differs from the class it adds.
void bind_rag(PyObject* module) { add_class(module, vector_store_class); }

}  // namespace velmoran::bind
