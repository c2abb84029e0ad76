/*
 * Turns doc records into numpydoc help text and attaches it to method and function definitions.
 * The text signature is split into parameters and each is matched by name to its ArgDoc record;
 * its default comes from the signature, and its meaning from the record or the shared table.
 * Meanings are indented by four spaces, and each non-empty section gets a title underlined with
 * dashes. document_methods and with_doc read the signature back out of each definition's existing
 * "name(sig)\n--\n\n" doc, then append the composed text, stored through keep.
 */
#include "binding/py/doc.hpp"

#include <optional>
#include <string_view>

#include "binding/py/entry.hpp"

namespace velmoran::py {
namespace {

// Meanings shared by every class and function with an argument of this name.
struct SharedMeaning {
    std::string_view name;
    const char* meaning;
};
// Looked up by shared_meaning when an ArgDoc's meaning is null.
constexpr SharedMeaning shared_meanings[] = {
    {"random_state", "Seed of the random draws: the same seed gives the same result on every pool size."},
};

// Used by document_methods for any method the class record does not name.
const MethodDoc shared_methods[] = {
    {"save_checkpoint",
     "Write the object, fitted or not, to a checkpoint file.",
     {{"filepath", "str or os.PathLike", "Path of the file, replaced if it exists."}}},
    {"load_checkpoint",
     "Read an object of this class from a checkpoint file (a class method).",
     {{"filepath", "str or os.PathLike", "Path of a file written by save_checkpoint."}},
     {{"", "object of this class", "The object as it was saved."}}},
};

const char* shared_meaning(std::string_view name) {
    for (const auto& shared : shared_meanings)
        if (shared.name == name) return shared.meaning;
    // An unknown name gives an empty meaning, so entry writes the head line alone.
    return "";
}

struct Parameter {
    std::string name;
    // The text after '=' as spelled, e.g. "None" for "y=None"; nullopt when there is no '='.
    std::optional<std::string> spelled_default;
};

// The parameters of a text signature, `($self, X, y=None)`: split at the commas
// outside brackets and quotes; `$self` and `$cls` are left out.
std::vector<Parameter> parameters_of(std::string_view signature) {
    // Drops the first and last characters, taken to be the parentheses.
    if (signature.size() >= 2 && signature.front() == '(') signature = signature.substr(1, signature.size() - 2);
    // Starts with one empty piece so the characters before the first comma have somewhere to go.
    std::vector<std::string> pieces(1);
    int depth = 0;
    char quote = 0;
    for (char c : signature) {
        // Inside quotes, brackets and commas are kept as text until the same quote closes, so "(a,
        // b=(1, 2), c='x,y')" gives the pieces "a", " b=(1, 2)" and " c='x,y'".
        if (quote) quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'') quote = c;
        else if (c == '(' || c == '[' || c == '{') ++depth;
        else if (c == ')' || c == ']' || c == '}') --depth;
        else if (c == ',' && depth == 0) {
            pieces.emplace_back();
            continue;
        }
        pieces.back() += c;
    }
    std::vector<Parameter> parameters;
    for (auto& piece : pieces) {
        const auto first = piece.find_first_not_of(' ');
        // "()" leaves one empty piece, which is skipped, so it yields no parameters.
        if (first == std::string::npos) continue;
        piece = piece.substr(first);
        if (piece.starts_with('$')) continue;
        const auto equals = piece.find('=');
        if (equals == std::string::npos) parameters.push_back({piece, std::nullopt});
        else parameters.push_back({piece.substr(0, equals), piece.substr(equals + 1)});
    }
    return parameters;
}

// Every line of `text` indented by four spaces.
std::string indented(std::string_view text) {
    std::string out;
    bool line_start = true;
    for (char c : text) {
        // Blank lines get no indent: "a\n\nb" becomes "    a\n\n    b\n".
        if (line_start && c != '\n') out += "    ";
        out += c;
        line_start = c == '\n';
    }
    // Ensures a final newline; empty input stays empty.
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

std::string section(const char* title, const std::string& body) {
    // An empty body drops the whole section, heading included.
    if (body.empty()) return "";
    // The underline matches the title's length, e.g. seven dashes under "Returns".
    return "\n" + std::string(title) + "\n" + std::string(std::string_view(title).size(), '-') + "\n" + body;
}

std::string entry(const ArgDoc& arg, const std::string& after_type = "") {
    // An empty name, as for a returned value, shows the type alone.
    std::string head = arg.name[0] ? std::string(arg.name) + " : " + arg.type : std::string(arg.type);
    return head + after_type + "\n" + indented(arg.meaning ? arg.meaning : shared_meaning(arg.name));
}

const ArgDoc* find(const std::vector<ArgDoc>& args, std::string_view name) {
    for (const auto& arg : args)
        if (name == arg.name) return &arg;
    return nullptr;
}

// The Parameters section, in signature order, defaults from the signature; an
// argument without a record is left out, which tests/test_docs.py reports.
std::string parameters_section(const std::vector<ArgDoc>& docs, const std::string& signature,
                               const std::vector<NamedRange>& settings = {}, const std::string& when = "") {
    std::string body;
    for (const auto& parameter : parameters_of(signature)) {
        const ArgDoc* doc = find(docs, parameter.name);
        // A parameter without a record is skipped here, as the comment above this function notes.
        if (doc == nullptr) continue;
        auto shown = parameter.spelled_default;
        // "..." stays as spelled unless the record gives elided_default.
        if (shown == "..." && doc->elided_default) shown = doc->elided_default;
        body += entry(*doc, shown ? ", default=" + *shown : "");
        // A parameter with a declared range gets a Range line; at_fit ranges say `when`, the
        // others "at construction".
        for (const auto& setting : settings)
            if (parameter.name == setting.name)
                body += "    Range: " + setting.range.text() + "; other values raise ValueError " +
                        (setting.range.at_fit ? when : "at construction") + ".\n";
    }
    return section("Parameters", body);
}

std::string entries(const std::vector<ArgDoc>& args) {
    std::string body;
    for (const auto& arg : args) body += entry(arg);
    return body;
}

std::string head(const char* summary, const char* description) {
    std::string text = std::string(summary) + "\n";
    if (description)
        text += "\n" + std::string(description) + (std::string_view(description).ends_with('\n') ? "" : "\n");
    return text;
}

std::string text_section(const char* title, const char* text) {
    if (text == nullptr) return "";
    std::string body(text);
    if (!body.ends_with('\n')) body += '\n';
    return section(title, body);
}

std::string signature_in(const char* method_help) {
    std::string_view help(method_help);
    const auto open = help.find('(');
    // The doc starts as "name(sig)\n--\n\n" (as written by method_def), so the signature runs from
    // the first '(' to this marker; "()" when either is missing.
    const auto end = help.find("\n--\n");
    if (open == std::string_view::npos || end == std::string_view::npos) return "()";
    return std::string(help.substr(open, end - open));
}

}  // namespace

std::string class_doc_text(const ClassDoc& doc, const std::string& signature, const std::vector<NamedRange>& settings,
                           const std::string& when) {
    return head(doc.summary, doc.description) + parameters_section(doc.parameters, signature, settings, when) +
           section("Attributes", entries(doc.attributes)) + text_section("Notes", doc.notes) +
           text_section("Examples", doc.examples);
}

std::string method_doc_text(const MethodDoc& doc, const std::string& signature) {
    // A record with no returns documents the method as returning None.
    const std::string returns = doc.returns.empty() ? "None\n" : entries(doc.returns);
    return head(doc.summary, nullptr) + parameters_section(doc.parameters, signature) + section("Returns", returns) +
           text_section("Notes", doc.notes);
}

std::string function_doc_text(const FunctionDoc& doc, const std::string& signature) {
    const std::string returns = doc.returns.empty() ? "None\n" : entries(doc.returns);
    return head(doc.summary, doc.description) + parameters_section(doc.parameters, signature) +
           section("Returns", returns) + text_section("Notes", doc.notes) + text_section("Examples", doc.examples);
}

const MethodDoc* shared_method_doc(std::string_view name) {
    for (const auto& doc : shared_methods)
        if (name == doc.name) return &doc;
    return nullptr;
}

void document_methods(std::vector<PyMethodDef>& methods, const ClassDoc* doc) {
    for (auto& method : methods) {
        // Skips entries with no name or no doc.
        if (method.ml_name == nullptr || method.ml_doc == nullptr) continue;
        const MethodDoc* found = nullptr;
        // The loop does not stop at a match, so the last record with the name wins.
        if (doc)
            for (const auto& m : doc->methods)
                if (std::string_view(m.name) == method.ml_name) found = &m;
        if (!found) found = shared_method_doc(method.ml_name);
        // The text is appended after the signature header; keep holds the new string because
        // PyMethodDef only points to it.
        if (found) method.ml_doc = keep(method.ml_doc + method_doc_text(*found, signature_in(method.ml_doc)));
    }
}

PyMethodDef* with_doc(PyMethodDef* definition, const FunctionDoc& doc) {
    // ml_doc must already hold the signature header, since it is both read by signature_in and
    // prefixed here.
    definition->ml_doc =
        keep(std::string(definition->ml_doc) + function_doc_text(doc, signature_in(definition->ml_doc)));
    return definition;
}

}  // namespace velmoran::py
