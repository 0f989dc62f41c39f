/*
 * Prints QString, QStringList and QSize values in GoogleTest messages; the overloads sit in the
 * namespace of Qt's own types because GoogleTest finds PrintTo by argument-dependent lookup.
 */
#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <ostream>

// Readable GoogleTest output for Qt's string and geometry types.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}

inline void PrintTo(const QStringList &value, std::ostream *os)
{
    *os << '[' << value.join(QStringLiteral(", ")).toStdString() << ']';
}

inline void PrintTo(const QSize &value, std::ostream *os)
{
    *os << value.width() << "x" << value.height();
}

QT_END_NAMESPACE
