/*
 * Reads the JSON a helper writes about itself into a HelperRecord and sets the environment
 * variable a helper takes its actions from. Bytes from a file and bytes from a pipe go through the
 * same parser, so both throw alike when they are not a JSON object.
 */
#include "support/helper_program/HelperProgram.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace atualizar::test {

QString helperProgram() {
    return QStringLiteral(ATUALIZAR_HELPER_PROGRAM);
}

HelperRecord parseHelperRecord(const QByteArray& bytes) {
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    // Only the outer shape is checked: a missing key or one of another type reads as 0, an empty
    // string or an empty list.
    if (!doc.isObject())
        throw std::runtime_error("not a helper record: " + bytes.toStdString());
    const QJsonObject o = doc.object();
    HelperRecord r;
    r.pid = o.value(QStringLiteral("pid")).toInteger();
    r.session = o.value(QStringLiteral("session")).toInteger();
    r.program = o.value(QStringLiteral("program")).toString();
    r.cwd = o.value(QStringLiteral("cwd")).toString();
    r.stdinTarget = o.value(QStringLiteral("stdin")).toString();
    for (const QJsonValue& v : o.value(QStringLiteral("args")).toArray())
        r.args.append(v.toString());
    for (const QJsonValue& v : o.value(QStringLiteral("inherited")).toArray())
        r.inherited.append(v.toInt());
    return r;
}

HelperRecord readHelperRecord(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("no helper record at " + file.toStdString());
    return parseHelperRecord(f.readAll());
}

HelperActions::HelperActions(const QStringList& actions) {
    // One token per line, which is how the helper splits it: {"--exit", "3"} becomes "--exit\n3".
    qputenv("ATUALIZAR_HELPER_ACTIONS", actions.join(QLatin1Char('\n')).toLocal8Bit());
}

HelperActions::~HelperActions() {
    qunsetenv("ATUALIZAR_HELPER_ACTIONS");
}

} // namespace atualizar::test
