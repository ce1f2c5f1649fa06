"""The module's ctypes declarations against capi/exprparser_c.h: every EP_ constant it
uses has the header's value, every struct it declares has the header's fields in
order, of matching types, offsets and size, and every ep_ function it declares has
the header's result and parameters. The header is read as the C compiler reads it
(cc -E), and the values, sizes and offsets come from a C program compiled against it."""
import ctypes
import os
import re
import subprocess
import tempfile
import unittest

import exprparser

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = os.path.join(ROOT, "capi", "exprparser_c.h")
CC = os.environ.get("CC") or "cc"


# --- The header ------------------------------------------------------------------


def header_text():
    """The header's own lines after the preprocessor, without the files it includes."""
    lines, ours = [], False
    expanded = subprocess.run([CC, "-E", "-x", "c", HEADER], capture_output=True, text=True,
                              check=True).stdout
    for line in expanded.splitlines():
        marker = re.match(r'# \d+ "(.*)"', line)
        if marker:
            ours = os.path.realpath(marker.group(1)) == os.path.realpath(HEADER)
        elif ours:
            lines.append(line)
    return "\n".join(lines)


def split_outside_brackets(text, separator):
    """text cut at each separator that stands outside (), {} and []."""
    parts, depth, start = [], 0, 0
    for index, char in enumerate(text):
        depth += (char in "({[") - (char in ")}]")
        if char == separator and depth == 0:
            parts.append(text[start:index])
            start = index + 1
    parts.append(text[start:])
    return [part.strip() for part in parts if part.strip()]


def c_type(declaration, named=True):
    """A declaration's type as a short text, without const and the name: "char**",
    "ep_error*", "char[64]", "fn(double;double*,void*)" for a function pointer."""
    declaration = re.sub(r"\bconst\b", "", declaration)
    pointer = re.fullmatch(r"(.*?)\(\s*\*\s*\w*\s*\)\s*\((.*)\)", declaration, re.S)
    if pointer:
        parameters = split_outside_brackets(pointer.group(2), ",")
        return (f"fn({c_type(pointer.group(1), named=False)};"
                + ",".join(c_type(p) for p in parameters) + ")")
    array = re.fullmatch(r"(.*)\[\s*(\d+)\s*\]", declaration.strip(), re.S)
    if array:
        return f"{c_type(array.group(1))}[{array.group(2)}]"
    tokens = re.findall(r"\w+|\*", declaration)
    if named:
        assert re.fullmatch(r"\w+", tokens[-1]) and len(tokens) > 1, declaration
        tokens = tokens[:-1]
    return "".join(tokens)


def field_name(declaration):
    return re.search(r"(\w+)\s*(\[[^\]]*\])?\s*$", declaration).group(1)


def read_header():
    """The header's constants, structs (name -> [(field, type)]) and functions
    (name -> (result type, [parameter types]))."""
    constants, structs, functions = [], {}, {}
    for statement in split_outside_brackets(header_text(), ";"):
        struct = re.fullmatch(r"typedef\s+struct\s+(\w+)\s*\{(.*)\}\s*\1", statement, re.S)
        function = re.fullmatch(r"([\w\s\*]*?)\b(ep_\w+)\s*\((.*)\)", statement, re.S)
        if statement.startswith("enum"):
            constants += re.findall(r"\b(EP_\w+)\s*=", statement)
        elif struct:
            structs[struct.group(1)] = [(field_name(field), c_type(field))
                                        for field in split_outside_brackets(struct.group(2), ";")]
        elif function:
            parameters = split_outside_brackets(function.group(3), ",")
            if parameters == ["void"]:
                parameters = []
            functions[function.group(2)] = (c_type(function.group(1), named=False),
                                            [c_type(p) for p in parameters])
    return constants, structs, functions


def measure(constants, structs):
    """The values of the constants and the sizes and offsets of the structs and their
    fields, printed by a C program compiled against the header: name -> number."""
    lines = ['#include <limits.h>', '#include <stddef.h>', '#include <stdint.h>',
             '#include <stdio.h>', '#include "exprparser_c.h"', "int main(void) {",
             '    printf("INT_MAX %lld\\n", (long long)INT_MAX);',
             '    printf("SIZE_MAX %llu\\n", (unsigned long long)SIZE_MAX);']
    for name in constants:
        lines.append(f'    printf("{name} %lld\\n", (long long){name});')
    for struct, fields in structs.items():
        lines.append(f'    printf("{struct} %zu\\n", sizeof({struct}));')
        for field, _ in fields:
            lines.append(f'    printf("{struct}.{field} %zu\\n", offsetof({struct}, {field}));')
            lines.append(f'    printf("{struct}.{field}.size %zu\\n", '
                         f'sizeof((({struct} *)0)->{field}));')
    lines += ["    return 0;", "}"]
    with tempfile.TemporaryDirectory() as folder:
        source, program = os.path.join(folder, "sizes.c"), os.path.join(folder, "sizes")
        with open(source, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")
        subprocess.run([CC, "-std=c99", "-I", os.path.dirname(HEADER), source, "-o", program],
                       check=True)
        printed = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    return {name: int(value) for name, value in (line.split() for line in printed.splitlines())}


# --- The module's declarations ---------------------------------------------------

SCALARS = {ctypes.c_int: "int", ctypes.c_double: "double", ctypes.c_size_t: "size_t",
           ctypes.c_char: "char", ctypes.c_char_p: "char*", ctypes.c_void_p: "void*",
           ctypes.c_longlong: "longlong"}


def ctypes_type(declared):
    """A ctypes type as the short text of c_type."""
    if declared is None:
        return "void"
    if declared in SCALARS:
        return SCALARS[declared]
    if issubclass(declared, ctypes._CFuncPtr):
        return (f"fn({ctypes_type(declared._restype_)};"
                + ",".join(ctypes_type(a) for a in declared._argtypes_) + ")")
    if issubclass(declared, ctypes.Array):
        return f"{ctypes_type(declared._type_)}[{declared._length_}]"
    if issubclass(declared, ctypes._Pointer):
        return ctypes_type(declared._type_) + "*"
    return declared.__name__  # a struct, named as in the header


def same_type(header, declared):
    """void* stands for any pointer to one thing (a handle, an array of numbers), and
    void** for any pointer to pointers; everything else must be the same."""
    if declared == "void*":
        return header.endswith("*") and not header.endswith("**")
    if declared == "void**":
        return header.endswith("**")
    return header == declared


class DeclarationsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        constants, cls.structs, cls.functions = read_header()
        cls.measured = measure(constants, cls.structs)

    def test_constants(self):
        used = {name: value for name, value in vars(exprparser).items() if name.startswith("EP_")}
        self.assertIn("EP_NUMBERS_DOUBLE", used)
        for name, value in used.items():
            with self.subTest(name=name):
                self.assertEqual(value, self.measured.get(name))
        self.assertEqual(exprparser._INT_MAX, self.measured["INT_MAX"])
        self.assertEqual(exprparser._NO_ROW, self.measured["SIZE_MAX"])  # (size_t)-1

    def test_structs(self):
        declared = {name: value for name, value in vars(exprparser).items()
                    if isinstance(value, type) and issubclass(value, ctypes.Structure)}
        self.assertEqual(sorted(declared), ["ep_error", "ep_options"])
        for name, struct in declared.items():
            with self.subTest(struct=name):
                self.assertIn(name, self.structs)
                fields = [(field, ctypes_type(kind)) for field, kind in struct._fields_]
                self.assertEqual(fields, self.structs[name])
                self.assertEqual(ctypes.sizeof(struct), self.measured[name])
                for field, _ in fields:
                    self.assertEqual(getattr(struct, field).offset,
                                     self.measured[f"{name}.{field}"], field)
                    self.assertEqual(getattr(struct, field).size,
                                     self.measured[f"{name}.{field}.size"], field)

    def test_functions(self):
        for name, (result, arguments) in exprparser._signatures().items():
            with self.subTest(function=name):
                self.assertIn(name, self.functions)
                header_result, parameters = self.functions[name]
                self.assertEqual(len(arguments), len(parameters))
                declared = [ctypes_type(result)] + [ctypes_type(a) for a in arguments]
                for header, mine in zip([header_result] + parameters, declared):
                    self.assertTrue(same_type(header, mine), f"{header} declared as {mine}")

    def test_the_reading_of_the_header(self):
        # The parts of the header the checks above rely on, read as they stand.
        self.assertEqual(self.structs["ep_error"][2], ("token", "char[64]"))
        self.assertEqual(self.functions["ep_define_function"][1][3], "fn(double;double*,void*)")
        self.assertEqual(self.functions["ep_evaluate_many"][1][3], "char**")
        self.assertEqual(self.functions["ep_parser_free"], ("void", ["ep_parser*"]))
        self.assertEqual(self.functions["ep_formula_variables"],
                         ("size_t", ["ep_formula*", "int", "char*", "size_t", "ep_error*"]))
        self.assertEqual(self.functions["ep_evaluate_many_faults"][1][-3:],
                         ["unsignedchar*", "size_t*", "ep_error*"])


if __name__ == "__main__":
    unittest.main()
