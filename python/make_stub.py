#!/usr/bin/env python3
"""Writes the type stub of the module yimage from the module itself.

Usage: make_stub.py OUTPUT.pyi   (with the built module importable)

The parameters and their types come from the signature lines that open every
docstring, as the binding files write them ("at(self, index: int) -> YImage");
a function with several lines becomes an overload per line. A callable without
such lines takes the signature inspect gives it, untyped. Everything public in
the module and its classes is written, so that mypy.stubtest finds the stub
complete; the build runs this script after linking the module, so the stub
never lags behind it.
"""
import ast
import builtins
import inspect
import sys

import yimage

# Overloads of untyped ("object") parameters overlap by nature; mypy's check
# of that (code misc) says nothing about the stub's agreement with the module.
HEADER = '''# mypy: disable-error-code="misc"
"""Type stub of the module yimage, written by make_stub.py from the module."""
from typing import Any, ClassVar, List, Tuple, overload

class _pybind11_type(type): ...
'''

# Names the docstrings use for types that are no Python names.
TYPE_NAMES = {"sequence": "Any", "List": "List", "Tuple": "Tuple", "py": "Any", "std": "Any"}
SKIPPED_DUNDERS = {"__doc__", "__module__", "__dict__", "__weakref__", "__qualname__", "__slotnames__"}


def type_text(node):
    """An annotation with every name resolved: a name of the module, a built-in
    or typing's List and Tuple; anything else becomes Any."""
    if node is None:
        return None

    class Resolve(ast.NodeTransformer):
        def visit_Name(self, name):
            ident = name.id
            if ident in TYPE_NAMES:
                ident = TYPE_NAMES[ident]
            elif not (hasattr(yimage, ident) or (hasattr(builtins, ident) and isinstance(getattr(builtins, ident), type))
                      or ident == "None"):
                ident = "Any"
            return ast.copy_location(ast.Name(id=ident, ctx=name.ctx), name)

        def visit_Attribute(self, attr):
            try:
                target = eval(ast.unparse(attr), {}, vars(yimage))
            except Exception:
                target = None
            if isinstance(target, type):
                return attr
            return ast.copy_location(ast.Name(id="Any", ctx=ast.Load()), attr)

    return ast.unparse(Resolve().visit(node))


def parse_form(line, name):
    """One signature line as (parameters text, return text), or None."""
    try:
        tree = ast.parse("def _" + line[len(name):].strip() + ": pass")
    except SyntaxError:
        return None
    fn = tree.body[0]
    a = fn.args
    parts = []
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
    for i, (p, d) in enumerate(zip(positional, defaults)):
        parts.append(param_text(p, d))
        if a.posonlyargs and i == len(a.posonlyargs) - 1:
            parts.append("/")
    if a.vararg:
        parts.append("*" + param_text(a.vararg, None))
    elif a.kwonlyargs:
        parts.append("*")
    for p, d in zip(a.kwonlyargs, a.kw_defaults):
        parts.append(param_text(p, d))
    if a.kwarg:
        parts.append("**" + param_text(a.kwarg, None))
    names = [p.arg for p in positional]
    returns = type_text(fn.returns) if fn.returns is not None else "None"
    return names, parts, returns


def param_text(p, default):
    text = p.arg
    if p.annotation is not None and p.arg != "self":
        annotation = type_text(p.annotation)
        if isinstance(default, ast.Constant) and default.value is None and annotation not in ("object", "Any"):
            annotation += " | None"  # None is always accepted where it is the default
        text += ": " + annotation
    if default is not None:
        try:
            ast.literal_eval(default)
            text += " = " + ast.unparse(default)
        except ValueError:
            text += " = ..."
    return text


def forms_of(doc, name):
    lines = [line for line in (doc or "").splitlines() if line.startswith(name + "(")]
    forms = [parse_form(line, name) for line in lines]
    return [f for f in forms if f is not None] if all(forms) else []


def from_inspect(func, method):
    """The untyped signature inspect gives, or a catch-all."""
    try:
        sig = inspect.signature(func)
    except (ValueError, TypeError):
        return ["self", "*args: Any", "**kwargs: Any"] if method else ["*args: Any", "**kwargs: Any"]
    parts, slash = [], False
    for p in sig.parameters.values():
        text = p.name
        if p.kind == p.VAR_POSITIONAL:
            text = "*" + p.name
        elif p.kind == p.VAR_KEYWORD:
            text = "**" + p.name
        if p.name != "self":
            text += ": Any"
        if p.default is not p.empty:
            text += " = " + repr(p.default)
        if p.kind == p.POSITIONAL_ONLY:
            slash = True
        elif slash:
            parts.append("/")
            slash = False
        if p.kind == p.KEYWORD_ONLY and not any(x.startswith("*") for x in parts):
            parts.append("*")
        parts.append(text)
    if slash:
        parts.append("/")
    return parts


def write_function(out, indent, name, func, doc, method, static=False, init_of=None):
    lines = []
    if init_of is not None:
        forms = forms_of(init_of.__doc__, init_of.__name__)
        forms = [(n, ["self"] + p if n[:1] != ["self"] else p, "None") for n, p, _ in forms]
    else:
        forms = forms_of(doc, name)
    if method and not static:
        # A method form without self (one the class offers as a plain
        # function too, called on the class) takes its first argument in the
        # place of self: the stub calls it self, with that argument's type.
        fixed = []
        for names, parts, returns in forms:
            if names[:1] != ["self"] and parts:
                kind = parts[0].split("=")[0].split(":", 1)
                parts = ["self" + (": " + kind[1].strip() if len(kind) > 1 else "")] + parts[1:]
            fixed.append((names, parts, returns))
        forms = fixed
    if not forms:
        forms = [(None, from_inspect(func, method and not static), "Any")]
    decorators = ["@staticmethod"] if static else []
    for names, parts, returns in forms:
        for d in decorators + (["@overload"] if len(forms) > 1 else []):
            lines.append(indent + d)
        lines.append("%sdef %s(%s) -> %s: ..." % (indent, name, ", ".join(parts), returns))
    out.extend(lines)


def is_public(name):
    return not name.startswith("_") or (name.startswith("__") and name.endswith("__"))


def write_class(out, cls, indent=""):
    bases = [b.__name__ if b.__module__ == "yimage" else ("" if b.__module__ == "pybind11_builtins" else b.__qualname__)
             for b in cls.__bases__]
    bases = [b for b in bases if b and b != "object"]
    if type(cls).__name__ == "pybind11_type":
        bases.append("metaclass=_pybind11_type")  # the class type of every class the module binds
    out.append("%sclass %s%s:" % (indent, cls.__name__, "(%s)" % ", ".join(bases) if bases else ""))
    inner = indent + "    "
    body = []
    for name, value in sorted(vars(cls).items()):
        if not is_public(name) or name in SKIPPED_DUNDERS:
            continue
        kind = type(value).__name__
        if kind == "instancemethod":
            if name == "__init__":
                write_function(body, inner, name, value, None, True, init_of=cls)
            else:
                write_function(body, inner, name, value, value.__doc__, True)
        elif kind == "staticmethod":
            write_function(body, inner, name, value.__func__, value.__func__.__doc__, True, static=True)
        elif isinstance(value, property):
            returns = "Any"
            if name == "shape":
                returns = "Tuple[int, ...]"
            body.append(inner + "@property")
            body.append("%sdef %s(self) -> %s: ..." % (inner, name, returns))
        elif isinstance(value, type) and value.__module__ == "yimage":
            write_class(body, value, inner)
        elif isinstance(value, cls):
            body.append("%s%s: ClassVar[%s]" % (inner, name, cls.__qualname__))
        elif isinstance(value, (int, float, str)):
            body.append("%s%s: ClassVar[%s]" % (inner, name, type(value).__name__))
        elif kind == "pybind11_static_property":
            body.append("%s%s: ClassVar[Any]" % (inner, name))
        elif name == "__hash__" and value is None:
            body.append("%s__hash__: ClassVar[None]  # type: ignore[assignment]" % inner)
        elif callable(value):
            write_function(body, inner, name, value, getattr(value, "__doc__", None), True)
        else:
            body.append("%s%s: Any" % (inner, name))
    out.extend(body or [inner + "..."])


def main(path):
    out = [HEADER]
    classes = sorted((v for v in vars(yimage).values() if isinstance(v, type) and v.__module__ == "yimage"),
                     key=lambda c: (len(c.__mro__), c.__name__))
    for cls in classes:
        write_class(out, cls)
        out.append("")
    for name, value in sorted(vars(yimage).items()):
        if name.startswith("_") and name != "__version__" or isinstance(value, type):
            continue
        if type(value).__name__ == "builtin_function_or_method":
            write_function(out, "", name, value, value.__doc__, False)
        elif type(value).__module__ == "yimage":
            out.append("%s: %s" % (name, type(value).__name__))
        elif isinstance(value, (int, float, str)):
            out.append("%s: %s" % (name, type(value).__name__))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: make_stub.py OUTPUT.pyi")
    main(sys.argv[1])
