// What help() shows of a class, its methods and the module functions, as
// declarative records composed into numpydoc text (summary, description,
// Parameters, Returns, Attributes, Notes, Examples) by the functions below.
//
// Where the records live: a family's texts are in `<family>_doc.hpp` beside its
// `<family>_bind.cpp` and included by that file alone; one record a name,
// `<name>_doc` (`standard_scaler_doc`, `accuracy_score_doc`). The table takes it:
//
//     const ClassDef<StandardScaler> standard_scaler_class{"StandardScaler", init(...), {...}, standard_scaler_doc};
//     add_function(module, with_doc(function<"accuracy_score", ...>("y_true", "y_pred"), accuracy_score_doc));
//
// What is written where, so that each thing is written once:
// - defaults come from the text signature, and each setting's range, with where
//   it is checked, from its declaration (settings.hpp): a record gives an
//   argument's type and meaning only;
// - an argument whose meaning is null takes the shared meaning of its name
//   (random_state, ...: doc.cpp), and methods a class does not document take
//   the shared texts of their name (save_checkpoint, load_checkpoint);
// - method records sit in their class's record; the class applies them to its
//   methods by name.
// Texts are written as help() shows them, wrapped below 90 columns; the
// composition indents them. Examples are doctest sessions that tests/test_docs.py
// runs: tiny seeded data, output rounded or formatted so it reads alike on
// every platform and pool size.
#pragma once

#include <string>
#include <vector>

#include "binding/py/python.hpp"
#include "binding/py/settings.hpp"

namespace velmoran::py {

// An argument, a returned value or an attribute: `name : type` and its meaning.
// A returned value may have an empty name (`ndarray of shape (n,)` alone).
struct ArgDoc {
    const char* name;
    const char* type;
    const char* meaning = nullptr;  // null: the shared meaning of `name`
    // The default as help() shows it, for one the text signature spells "..."
    // (a tuple, which signatures cannot hold).
    const char* elided_default = nullptr;
};

struct MethodDoc {
    const char* name;
    const char* summary;  // one line
    std::vector<ArgDoc> parameters{};
    std::vector<ArgDoc> returns{};  // none: the method returns None
    const char* notes = nullptr;
};

struct ClassDoc {
    const char* summary;      // one line
    const char* description;  // two or three lines on what it does
    std::vector<ArgDoc> parameters{};
    std::vector<ArgDoc> attributes{};  // what fit learns, with shapes
    std::vector<MethodDoc> methods{};
    const char* notes = nullptr;  // what users must know: where it parts from the peers, figures kept
    const char* examples = nullptr;
};

struct FunctionDoc {
    const char* summary;
    const char* description;
    std::vector<ArgDoc> parameters{};
    std::vector<ArgDoc> returns{};
    const char* notes = nullptr;
    const char* examples = nullptr;
};

// The text after "Name(signature)\n--\n\n". `signature` is the text signature
// with its parentheses; `settings` are the declared ranges; `when` is where
// those checked late are checked ("when fitting" or "when splitting").
std::string class_doc_text(const ClassDoc& doc, const std::string& signature, const std::vector<NamedRange>& settings,
                           const std::string& when);
std::string method_doc_text(const MethodDoc& doc, const std::string& signature);
std::string function_doc_text(const FunctionDoc& doc, const std::string& signature);

// The shared record of a method name, or null.
const MethodDoc* shared_method_doc(std::string_view name);

// Appends to each method's help the text of its record in `doc` (when given) or
// the shared one of its name.
void document_methods(std::vector<PyMethodDef>& methods, const ClassDoc* doc);

// A module function's help: its signature line followed by the record's text.
PyMethodDef* with_doc(PyMethodDef* definition, const FunctionDoc& doc);

}  // namespace velmoran::py
