"""Reads the records and functions of include/pexal/pexal.h as plain data.

Used by the layout check of the ctypes binding (check_binding.py): it knows
only the declaration forms the header uses, one declaration per line.
"""
import re

_RECORD = re.compile(r"typedef struct (\w+) \{(.*?)\} \1;", re.S)
_FIELD = re.compile(r"^(?:PEXAL_ALIGN8 )?((?:const )?\w+\*?) (\w+)(\[\d+\])?;$")
_FUNCTION = re.compile(r"PEXAL_API (\w+) PEXAL_CALL (\w+)\((.*?)\);", re.S)


def _strip_comments(text):
    return re.sub(r"/\*.*?\*/", " ", text, flags=re.S)


def records(header_text):
    """{record name: [(field name, C type), ...]} in declaration order; an
    array field's type carries its extent, as in "double[6]"."""
    out = {}
    for name, body in _RECORD.findall(_strip_comments(header_text)):
        fields = []
        for line in body.splitlines():
            line = " ".join(line.split())
            if not line:
                continue
            m = _FIELD.match(line)
            if not m:
                raise ValueError(f"{name}: cannot read the declaration {line!r}")
            ctype, field, extent = m.groups()
            fields.append((field, ctype + (extent or "")))
        out[name] = fields
    return out


def functions(header_text):
    """{function name: (return type, [parameter C types])}."""
    out = {}
    for ret, name, params in _FUNCTION.findall(_strip_comments(header_text)):
        types = []
        for p in " ".join(params.split()).split(","):
            p = p.strip()
            m = re.match(r"^(.*?)(\w+)$", p)
            types.append(" ".join(m.group(1).split()).replace(" *", "*"))
        out[name] = (ret, types)
    return out
