#pragma once

// A private stand-in for a benchmark run: its own data folder, a free port and one migration of the
// benchmark's own tables, started on first use and stopped at exit.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace velmar::bench
{

struct StandIn {
    QTemporaryDir dir;
    QProcess process;
    QString url;
    QString key;

    explicit StandIn(const QByteArray &schemaSql)
    {
        // the database runs as another user when we are root and must reach its folder
        QFile::setPermissions(
            dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        const QString migrations = dir.filePath(QStringLiteral("migrations"));
        QDir().mkpath(migrations);
        QFile table(migrations + QStringLiteral("/0001_bench.sql"));
        if (table.open(QIODevice::WriteOnly)) {
            table.write(schemaSql);
            table.close();
        }
        process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/velmar-localbackend"),
                      {QStringLiteral("--data"),
                       dir.filePath(QStringLiteral("data")),
                       QStringLiteral("--port"),
                       QStringLiteral("0"),
                       QStringLiteral("--migrations"),
                       migrations});
        QByteArray out;
        while (!out.contains('\n') && process.waitForReadyRead(60000)) {
            out += process.readAllStandardOutput();
        }
        url = QString::fromUtf8(out.trimmed()).section(u' ', 1);
        QFile config(dir.filePath(QStringLiteral("data/config.json")));
        if (config.open(QIODevice::ReadOnly)) {
            key =
                QJsonDocument::fromJson(config.readAll()).object().value(QStringLiteral("publishable_key")).toString();
        }
    }

    ~StandIn()
    {
        process.terminate();
        process.waitForFinished(20000);
    }

    StandIn(const StandIn &) = delete;
    StandIn &operator=(const StandIn &) = delete;
};

inline double percentile(const std::vector<double> &values, double p)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

} // namespace velmar::bench
