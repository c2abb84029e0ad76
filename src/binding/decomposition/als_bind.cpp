// ALS: fit runs without the interpreter lock; the state pickles.
#include "binding/py/module.hpp"
#include "core/decomposition/als.hpp"

namespace velmoran::bind {
namespace {

using namespace velmoran::py;

constexpr const char* als_doc =
    "Only ratings above 0 enter the fit: an unrated entry constrains nothing, so the factors\n"
    "rank unseen items poorly. On 3,000 users by 2,000 items with 2 % rated 1 to 5, the\n"
    "precision@10 of held-out ratings among each user's unrated items is 0.014, no better\n"
    "than ranking by popularity (0.014), where implicit-feedback ALS, which weighs every\n"
    "unrated entry as a weak 0, reaches 0.060. To rank unseen items, fill the unrated entries\n"
    "with a small positive value such as 0.01 before fit (0.059 here); the fit then solves\n"
    "over every entry and takes longer.\n"
    "\nNaN and -infinity count as unrated, as every entry not above 0 does; +infinity is\n"
    "refused.\n"
    "\nregularization is added to the normal equations in the ratings' units: the same\n"
    "ratings in other units are regularised differently. On 300 users by 200 items with\n"
    "20 % rated between 1 and 7, the error of held-out ratings is 0.006, and with every\n"
    "rating times 1e-3 (the error taken back to the first units) 2.06; regularization\n"
    "times 1e-3 brings it to 0.15 (the starting factors are not scaled along). Keep\n"
    "ratings in units of about 1, such as 1 to 5 stars.\n";

const ClassDef<ALS> als_class{
    "ALS",
    init(arg<"factors", &ALS::factors>(count_at_least(1)), arg<"iterations", &ALS::iterations>(count_at_least(1)),
         arg<"regularization", &ALS::regularization>(at_least(0.0))),
    {
        method<"fit", &ALS::fit>("R", release_gil),
        method<"predict", &ALS::predict>("user_id", "item_id"),
        pickling<ALS>(),
    },
    als_doc,
};

}  // namespace

void bind_recommender(PyObject* module) { add_class(module, als_class); }

}  // namespace velmoran::bind
