#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace velmar::test
{

// Points the temporary directory (TMPDIR, which QDir::tempPath() reads) at a fresh empty folder for the
// guard's lifetime, and restores the previous value afterwards.
class TempPathGuard
{
public:
    TempPathGuard()
        : m_old(qgetenv("TMPDIR"))
        , m_hadOld(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", QFile::encodeName(m_folder.path()));
    }

    ~TempPathGuard()
    {
        if (m_hadOld) {
            qputenv("TMPDIR", m_old);
        } else {
            qunsetenv("TMPDIR");
        }
    }

    TempPathGuard(const TempPathGuard &) = delete;
    TempPathGuard &operator=(const TempPathGuard &) = delete;

    [[nodiscard]] QString path() const { return m_folder.path(); }

private:
    QByteArray m_old;
    bool m_hadOld;
    QTemporaryDir m_folder;
};

} // namespace velmar::test
