// Signatures for inspect: every function and method of the module gets the
// "name(...)\n--\n\n" prefix through which the interpreter gives a built-in
// function its __text_signature__, while __doc__ stays the text written in the
// binding files. The parameters come from the signature lines that open each
// docstring (for a constructor: the class docstring); a function with several
// forms takes (*args, **kwargs), and a function without signature lines takes
// the argument names it was bound with.

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <pybind11/eval.h>

#include "yimage_p.h"

namespace halvren::python {

namespace {

// Computes the text signatures; run once at import with the module as `module`
// and the record reader as `record`. Sets `result` to a list of
// (function, text signature) pairs.
const char* const signatureScript = R"script(
import ast

def _form(line, name):
    # One signature line: the parameters, without annotations, as text.
    try:
        tree = ast.parse("def _" + line[len(name):].strip() + ": pass")
    except SyntaxError:
        return None
    a = tree.body[0].args
    for d in a.defaults + [d for d in a.kw_defaults if d is not None]:
        try:
            ast.literal_eval(d)
        except ValueError:
            return None
    names = [p.arg for p in a.posonlyargs + a.args]
    parts = []
    defaults = [None] * (len(names) - len(a.defaults)) + list(a.defaults)
    for i, (n, d) in enumerate(zip(names, defaults)):
        parts.append(n if d is None else n + "=" + ast.unparse(d))
        if a.posonlyargs and i == len(a.posonlyargs) - 1:
            parts.append("/")
    if a.vararg:
        parts.append("*" + a.vararg.arg)
    elif a.kwonlyargs:
        parts.append("*")
    for p, d in zip(a.kwonlyargs, a.kw_defaults):
        parts.append(p.arg if d is None else p.arg + "=" + ast.unparse(d))
    if a.kwarg:
        parts.append("**" + a.kwarg.arg)
    return names, parts

def _signature(doc, name, method, init):
    lines = [l for l in (doc or "").splitlines() if l.startswith(name + "(")]
    forms = [f for f in (_form(l, name) for l in lines) if f is not None]
    if len(forms) != len(lines) or not forms:
        return None
    if len(forms) > 1:
        parts = ["*args", "**kwargs"]
        names = []
    else:
        names, parts = forms[0]
    return _text(parts, method, init or names[:1] != ["self"])

def _text(parts, method, addSelf):
    # A method's self comes first, by position only.
    parts = list(parts)
    if method:
        if addSelf:
            parts.insert(0, "self")
        if "/" not in parts:
            parts.insert(1, "/")
    return "(" + ", ".join(parts) + ")"

def _fallback(func, method):
    parts = record(func)
    if parts is None or (method and parts[:1] != ["self"]):
        return None
    return _text(parts, method, False)

def _walk(cls, out, seen):
    for attr, value in list(vars(cls).items()):
        kind = type(value).__name__
        if isinstance(value, type) and value.__module__ == module.__name__ and value not in seen:
            seen.add(value)
            _walk(value, out, seen)
            continue
        if kind == "instancemethod":
            func, method = value.__func__, True
        elif kind == "staticmethod":
            func, method = value.__func__, False
        else:
            continue
        if type(func).__name__ != "builtin_function_or_method":
            continue
        if attr == "__init__":
            text = _signature(cls.__doc__, cls.__name__, True, True)
        else:
            text = _signature(func.__doc__, attr, method, False)
        if text is None:
            text = _fallback(func, method)
        if text is not None:
            out.append((func, text))

def _all():
    out, seen = [], set()
    for name, value in list(vars(module).items()):
        if type(value).__name__ == "builtin_function_or_method":
            text = _signature(value.__doc__, name, False, False) or _fallback(value, False)
            if text is not None:
                out.append((value, text))
        elif isinstance(value, type) and value.__module__ == module.__name__ and value not in seen:
            seen.add(value)
            _walk(value, out, seen)
    return out

result = _all()
)script";

// The function record behind a function of this module; null for others.
py::detail::function_record* recordOf(py::handle func) {
    if (!PyCFunction_Check(func.ptr())) return nullptr;
    PyObject* self = PyCFunction_GET_SELF(func.ptr());
    if (!self || !PyCapsule_CheckExact(self)) return nullptr;
    const auto capsule = py::reinterpret_borrow<py::capsule>(self);
    if (!py::detail::is_function_record_capsule(capsule)) return nullptr;
    return capsule.get_pointer<py::detail::function_record>();
}

// A default value as Python source, when it is a plain literal.
std::optional<std::string> literal(py::handle value) {
    if (value.is_none() || PyBool_Check(value.ptr()) || PyLong_CheckExact(value.ptr()) ||
        PyFloat_CheckExact(value.ptr()) || PyUnicode_CheckExact(value.ptr()) ||
        PyBytes_CheckExact(value.ptr()))
        return py::repr(value).cast<std::string>();
    return std::nullopt;
}

// The parameters of a function with one overload as the names it was bound
// with ("x", "x=0", "/", "*", "*args", "**kwargs"); None when they are not
// all known.
py::object recordParameters(py::handle func) {
    const py::detail::function_record* rec = recordOf(func);
    if (!rec || rec->next) return py::none();
    py::list parts;
    if (rec->args.empty()) {
        // No names given: the arguments are taken by position only, and
        // pybind11 calls them arg0, arg1, ... after self.
        const std::size_t plain = rec->nargs - (rec->has_args ? 1u : 0u) - (rec->has_kwargs ? 1u : 0u);
        std::size_t i = 0;
        if (rec->is_method && plain > 0) {
            parts.append("self");
            ++i;
        }
        for (std::size_t k = 0; i < plain; ++i, ++k) parts.append("arg" + std::to_string(k));
        if (plain > 0) parts.append("/");
        if (rec->has_args) parts.append("*args");
        if (rec->has_kwargs) parts.append("**kwargs");
        return parts;
    }
    if (rec->args.size() != rec->nargs) return py::none();
    const std::size_t argsAt = rec->has_args ? rec->nargs - 1u - (rec->has_kwargs ? 1u : 0u) : rec->nargs;
    for (std::size_t i = 0; i < rec->args.size(); ++i) {
        const auto& arg = rec->args[i];
        std::string name = arg.name ? arg.name : "";
        if (name.empty()) return py::none();
        if (i == argsAt)
            name = "*" + name;
        else if (rec->has_kwargs && i + 1 == rec->nargs)
            name = "**" + name;
        else if (!rec->has_args && i == rec->nargs_pos && i < argsAt)
            parts.append("*");
        if (arg.value && i != argsAt && !(rec->has_kwargs && i + 1 == rec->nargs)) {
            const auto value = literal(arg.value);
            if (!value) return py::none();
            name += "=" + *value;
        }
        parts.append(name);
        if (rec->nargs_pos_only > 0 && i + 1 == rec->nargs_pos_only) parts.append("/");
    }
    return parts;
}

// Puts "name(signature)\n--\n\n" before the function's docstring. The
// docstring buffer is the record's own (allocated with malloc by pybind11,
// which frees it with free), so it is replaced in the same way.
void setTextSignature(py::handle func, const std::string& signature) {
    if (!recordOf(func)) return;
    PyMethodDef* def = reinterpret_cast<PyCFunctionObject*>(func.ptr())->m_ml;
    const char* old = def->ml_doc;
    if (old && std::strstr(old, "\n--\n\n")) return;  // has one already
    const std::string doc = std::string(def->ml_name) + signature + "\n--\n\n" + (old ? old : "");
    char* copy = static_cast<char*>(std::malloc(doc.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, doc.c_str(), doc.size() + 1);
    def->ml_doc = copy;
    std::free(const_cast<char*>(old));
}

}  // namespace

void initSignatures(py::module_& m) {
    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    scope["module"] = m;
    scope["record"] = py::cpp_function([](py::handle f) { return recordParameters(f); });
    py::exec(signatureScript, scope);
    for (py::handle item : scope["result"].cast<py::list>()) {
        const auto pair = py::reinterpret_borrow<py::tuple>(item);
        setTextSignature(pair[0], pair[1].cast<std::string>());
    }
}

}  // namespace halvren::python
