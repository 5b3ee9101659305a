/*
 * Takes one member out of a JSON reply and turns it into display text. readMember streams the body
 * through MemberFinder, whose callbacks track the nesting depth and keep the first match as a
 * JsonMember. memberText then picks the text by kind and passes numbers to numberText, which works
 * from both the spelling and the double value. Nothing is kept between calls, and an unusable
 * reply or value ends in an Error.
 */
#include "loyalty/JsonReply.h"

#include "core/Error.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <optional>

namespace atualizar::loyalty {

namespace {

QString quoted(std::string_view name) {
    return QLatin1Char('"') + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) + QLatin1Char('"');
}

// Walks the reply once, without building a document: notes whether the top value is an
// object and keeps the first top-level member of the wanted name with its text as written
// (a parsed document would keep the last duplicate and lose how a number was spelled).
class MemberFinder final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Holds a view of the name, so the caller's text must outlive the parse.
    explicit MemberFinder(std::string_view name) : m_name(name) {}

    bool topIsObject = false;
    std::optional<JsonMember> found;
    std::string parseError;

    bool null() override { return value({JsonMember::Kind::Null, "null"}); }
    bool boolean(bool v) override { return value({JsonMember::Kind::Boolean, v ? "true" : "false"}); }
    // The parser hands over only the value here, so the decimal digits are rebuilt from it.
    bool number_integer(number_integer_t v) override {
        return value({JsonMember::Kind::Number, std::to_string(v), static_cast<double>(v)});
    }
    bool number_unsigned(number_unsigned_t v) override {
        return value({JsonMember::Kind::Number, std::to_string(v), static_cast<double>(v)});
    }
    // An integer too large for the parser's 64-bit types also arrives here. Its digits survive in
    // the written text, which lets numberText refuse it instead of showing a rounded value.
    bool number_float(number_float_t v, const string_t& written) override {
        return value({JsonMember::Kind::Number, written, v});
    }
    bool string(string_t& v) override { return value({JsonMember::Kind::String, v}); }
    bool binary(binary_t&) override { return value({JsonMember::Kind::Structured, {}}); }

    bool start_object(std::size_t) override {
        if (m_depth == 0)
            topIsObject = true;
        return open();
    }
    bool start_array(std::size_t) override { return open(); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // Depth 1 is the inside of the outermost object. Looking for "saldo" in
    // {"a":{"saldo":1},"saldo":2}, the nested key comes at depth 2 and is passed over, so 2 is
    // kept.
    bool key(string_t& k) override {
        m_wantValue = m_depth == 1 && !found && k == m_name;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // The parser quotes the bytes it last read; they may hold a token, so they stay out.
        std::string text = e.what();
        if (const auto cut = text.find("; last read"); cut != std::string::npos)
            text.resize(cut);
        parseError = text;
        // Returning false stops the parse and makes sax_parse report failure.
        return false;
    }

private:
    // Takes a value only right after the wanted key. It returns true even once the member is
    // found, so the rest is still parsed and a syntax error further on still rejects the reply.
    bool value(JsonMember m) {
        if (m_wantValue) {
            found = std::move(m);
            m_wantValue = false;
        }
        return true;
    }
    bool open() {
        // Called before the depth grows: a wanted object or array is noted as Structured and the
        // flag cleared, so nothing inside it is taken for the value.
        value({JsonMember::Kind::Structured, {}});
        ++m_depth;
        return true;
    }
    bool close() {
        --m_depth;
        return true;
    }

    std::string_view m_name;
    int m_depth = 0;
    bool m_wantValue = false;
};

} // namespace

// The checks go from empty body to invalid JSON, wrong top value and missing member, so the
// message names the first thing that is wrong. Text after the closing brace also makes the JSON
// invalid.
JsonMember readMember(const QByteArray& body, std::string_view name) {
    if (body.trimmed().isEmpty())
        throw Error(QStringLiteral("A resposta do serviço está vazia"));
    MemberFinder finder(name);
    if (!nlohmann::json::sax_parse(body.constBegin(), body.constEnd(), &finder))
        throw Error(QStringLiteral("A resposta do serviço não é um JSON válido: %1")
                        .arg(QString::fromStdString(finder.parseError)));
    if (!finder.topIsObject)
        throw Error(QStringLiteral("A resposta do serviço não é um objeto JSON"));
    if (!finder.found)
        throw Error(QStringLiteral("A resposta do serviço não tem o membro %1").arg(quoted(name)));
    return *finder.found;
}

QString memberText(const JsonMember& member, const QString& decimalPoint) {
    switch (member.kind) {
    case JsonMember::Kind::String:
    case JsonMember::Kind::Boolean:
    case JsonMember::Kind::Null:
        return QString::fromStdString(member.text);
    case JsonMember::Kind::Number:
        return numberText(member.text, member.number, decimalPoint);
    case JsonMember::Kind::Structured:
        break;
    }
    throw Error(QStringLiteral("O valor na resposta do serviço é um objeto ou uma lista, não um valor simples"));
}

// "123456789012" has 12 characters and is returned digit for digit, while "12345678901" has 11 and
// goes through the double. A minus sign counts as a character.
QString numberText(std::string_view written, double value, const QString& decimalPoint) {
    if (written.size() > 11 && written.find('.') == std::string_view::npos) {
        std::int64_t whole = 0;
        const char* end = written.data() + written.size();
        const auto [ptr, ec] = std::from_chars(written.data(), end, whole);
        // Stopping before the end means an exponent, as in "1e0000000010"; an error code means the
        // value does not fit.
        if (ec != std::errc() || ptr != end)
            throw Error(QStringLiteral("O número %1 da resposta não é um inteiro de 64 bits")
                            .arg(QString::fromLatin1(written.data(), static_cast<qsizetype>(written.size()))));
        return QString::number(whole);
    }
    // Also catches negative zero, which would otherwise keep its sign.
    if (value == 0)
        return QStringLiteral("0");

    // 15 significant digits, rounded, as "d.dddddddddddddde±x"; to_chars ignores the C locale.
    char buf[64];
    // One digit before the point and 14 after it make 15. For 1234.5 this gives
    // "1.23450000000000e+03", so the digits become "12345" and the exponent 3.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    const bool negative = sci.front() == '-';
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c >= '0' && c <= '9')
            digits += c;
    // At least one digit always stays.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so the plus is skipped.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    std::string out = negative ? "-" : "";
    const std::string sep = decimalPoint.toStdString();
    if (exponent >= 15 || exponent < -5) {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += sep + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent >= 0) {
        // 1234.5 has four integer digits and gives "1234", the separator and "5". 1200 leaves only
        // "12" and is filled up with two zeros.
        const auto intDigits = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= intDigits)
            out += digits + std::string(intDigits - digits.size(), '0');
        else
            out += digits.substr(0, intDigits) + sep + digits.substr(intDigits);
    } else {
        // 0.025 has digits "25" and exponent -2, so one zero goes between the separator and the
        // digits.
        out += "0" + sep + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return QString::fromStdString(out);
}

} // namespace atualizar::loyalty
