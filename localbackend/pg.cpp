#include "localbackend/pg.h"

#include <libpq-fe.h>
#include <vector>

namespace velmar::localbackend
{

namespace
{

QString composeText(const QString &sqlState, const QString &message, const QString &detail)
{
    QString text = QStringLiteral("PostgreSQL %1: %2").arg(sqlState, message);
    if (!detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(detail);
    return text;
}

QString field(const PGresult *result, int code)
{
    const char *value = PQresultErrorField(result, code);
    return value ? QString::fromUtf8(value) : QString();
}

// Raises PgError for a failed result and frees it.
void throwFromResult(PGresult *result, pg_conn *conn)
{
    QString state = field(result, PG_DIAG_SQLSTATE);
    QString message = field(result, PG_DIAG_MESSAGE_PRIMARY);
    const QString detail = field(result, PG_DIAG_MESSAGE_DETAIL);
    const QString hint = field(result, PG_DIAG_MESSAGE_HINT);
    if (message.isEmpty())
        message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    if (state.isEmpty())
        state = QStringLiteral("08000");
    PQclear(result);
    throw PgError(state, message, detail, hint);
}

QByteArray paramText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::QByteArray:
        return value.toByteArray();
    default:
        return value.toString().toUtf8();
    }
}

} // namespace

PgError::PgError(QString sqlState, QString message, QString detail, QString hint)
    : AppError(composeText(sqlState, message, detail))
    , m_sqlState(std::move(sqlState))
    , m_message(std::move(message))
    , m_detail(std::move(detail))
    , m_hint(std::move(hint))
{
}

PgConnection::PgConnection(const QString &connectionInfo)
{
    m_conn = PQconnectdb(connectionInfo.toUtf8().constData());
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        const QString message =
            m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed() : QStringLiteral("out of memory");
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        throw PgError(QStringLiteral("08001"), message);
    }
    PQsetClientEncoding(m_conn, "UTF8");
    m_cancel = PQgetCancel(m_conn);
    // Notices (e.g. "does not exist, skipping") are not errors; keep them off stderr.
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
}

PgConnection::~PgConnection()
{
    if (m_cancel)
        PQfreeCancel(m_cancel);
    if (m_conn)
        PQfinish(m_conn);
}

PgResult PgConnection::exec(const QString &sql, const QVariantList &params)
{
    std::vector<QByteArray> storage;
    std::vector<const char *> values;
    storage.reserve(params.size());
    values.reserve(params.size());
    for (const QVariant &param : params) {
        if (param.isNull()) {
            storage.emplace_back();
            values.push_back(nullptr);
        } else {
            storage.push_back(paramText(param));
            values.push_back(storage.back().constData());
        }
    }
    PGresult *result = PQexecParams(m_conn,
                                    sql.toUtf8().constData(),
                                    int(values.size()),
                                    nullptr,
                                    values.empty() ? nullptr : values.data(),
                                    nullptr,
                                    nullptr,
                                    0);
    if (!result)
        throw PgError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throwFromResult(result, m_conn);

    PgResult out;
    const int columnCount = PQnfields(result);
    const int rowCount = PQntuples(result);
    for (int c = 0; c < columnCount; ++c)
        out.columns.append(QString::fromUtf8(PQfname(result, c)));
    out.rows.reserve(rowCount);
    for (int r = 0; r < rowCount; ++r) {
        QList<std::optional<QString>> row;
        row.reserve(columnCount);
        for (int c = 0; c < columnCount; ++c) {
            if (PQgetisnull(result, r, c))
                row.append(std::nullopt);
            else
                row.append(QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
        }
        out.rows.append(std::move(row));
    }
    const char *tuples = PQcmdTuples(result);
    out.affectedRows = (tuples && *tuples) ? QByteArray(tuples).toInt() : rowCount;
    PQclear(result);
    return out;
}

void PgConnection::execScript(const QString &sql)
{
    PGresult *result = PQexec(m_conn, sql.toUtf8().constData());
    if (!result)
        throw PgError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
        throwFromResult(result, m_conn);
    PQclear(result);
}

void PgConnection::begin()
{
    exec(QStringLiteral("BEGIN"));
}

void PgConnection::commit()
{
    exec(QStringLiteral("COMMIT"));
}

void PgConnection::rollback()
{
    exec(QStringLiteral("ROLLBACK"));
}

QString PgConnection::quoteIdentifier(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool PgConnection::isHealthy() const
{
    return PQstatus(m_conn) == CONNECTION_OK;
}

bool PgConnection::inTransaction() const
{
    return PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

void PgConnection::cancel()
{
    char error[256];
    if (m_cancel)
        PQcancel(m_cancel, error, sizeof error);
}

int PgConnection::socketDescriptor() const
{
    return PQsocket(m_conn);
}

QStringList PgConnection::takeNotifications()
{
    if (PQconsumeInput(m_conn) == 0)
        throw PgError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    QStringList payloads;
    while (PGnotify *notify = PQnotifies(m_conn)) {
        payloads.append(QString::fromUtf8(notify->extra));
        PQfreemem(notify);
    }
    return payloads;
}

} // namespace velmar::localbackend
