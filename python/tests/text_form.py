# SPDX-License-Identifier: MIT
# The text the CSV export writes for a value, made from the Python value the
# module gives: reading a table through the module and writing these texts
# must give the export's CSV, value by value.
import datetime
import decimal


def shortest_double(v):
    """The double as std::to_chars writes it: the shortest digits that read
    back to it, fixed or scientific, whichever is shorter (fixed on a tie)."""
    if v != v:
        return "nan" if str(v)[0] != "-" else "-nan"
    if v in (float("inf"), float("-inf")):
        return "inf" if v > 0 else "-inf"
    sign = "-" if str(v).startswith("-") else ""
    if v == 0:
        return sign + "0"
    _, digits, exponent = decimal.Decimal(repr(abs(v))).as_tuple()
    digits = "".join(map(str, digits))
    while len(digits) > 1 and digits.endswith("0"):
        digits = digits[:-1]
        exponent += 1
    stripped = digits.lstrip("0")
    digits = stripped
    if exponent >= 0:
        fixed = digits + "0" * exponent
    elif -exponent < len(digits):
        fixed = digits[:exponent] + "." + digits[exponent:]
    else:
        fixed = "0." + "0" * (-exponent - len(digits)) + digits
    power = exponent + len(digits) - 1
    sci = digits[0] + ("." + digits[1:] if len(digits) > 1 else "")
    sci += "e" + ("-" if power < 0 else "+") + "%02d" % abs(power)
    return sign + (fixed if len(fixed) <= len(sci) else sci)


def clock(t):
    text = "%02d:%02d:%02d" % (t.hour, t.minute, t.second)
    if t.microsecond:
        text += ".%03d" % (t.microsecond // 1000)
    return text


def text_of(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return shortest_double(value)
    if isinstance(value, decimal.Decimal):
        return format(value, "f")
    if isinstance(value, datetime.datetime):
        return "%04d-%02d-%02d %s" % (value.year, value.month, value.day, clock(value))
    if isinstance(value, datetime.date):
        return "%04d-%02d-%02d" % (value.year, value.month, value.day)
    if isinstance(value, datetime.time):
        return clock(value)
    if isinstance(value, bytes):
        return value.hex().upper()
    if isinstance(value, str):
        return value
    raise TypeError("no text form for %r" % (value,))
