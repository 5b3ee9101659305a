#pragma once

// The JSON bodies the loyalty service sends and reads, and its number rules.

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>

namespace atualizar::loyalty {

// One member of the top-level object of a service reply, kept as the reply wrote it.
struct JsonMember {
    enum class Kind { String, Number, Boolean, Null, Structured };
    Kind kind = Kind::Null;
    // String: its content (UTF-8). Number: the number as written (an integer in decimal
    // digits). Boolean: "true" or "false". Null: "null". Structured: empty.
    std::string text;
    double number = 0; // Number only
};

// Parses `body` as JSON, requires an object at the top and returns its first member named
// exactly `name` (case-sensitive; later members of the same name are ignored).
// Throws atualizar::Error with a Portuguese cause when the body is empty, is not valid JSON
// (the parser's reason is appended), is not an object, or has no such member.
JsonMember readMember(const QByteArray& body, std::string_view name);

// A member's value as text: a string's content; a number by numberText(); "true",
// "false" or "null". Throws atualizar::Error for an object or an array, which carry no
// single value, and for a long integer numberText() refuses.
QString memberText(const JsonMember& member, const QString& decimalPoint);

// A number as the balance is shown: written with more than 11 characters and no '.', it is
// a 64-bit integer written in full (Error when it is not one, e.g. beyond the 64-bit range
// or with an exponent); otherwise its double value in the general format with at most 15
// significant digits: fixed notation while the integer part has at most 15 digits and the
// value is at least 0.00001, else "<mantissa>E<exponent>" ("1,5E20", "1E-6"); trailing
// zeros are dropped and `decimalPoint` separates the fraction.
QString numberText(std::string_view written, double value, const QString& decimalPoint);

} // namespace atualizar::loyalty
