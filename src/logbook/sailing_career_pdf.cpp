#include "logbook/sailing_career_pdf.h"

namespace velmar
{

QCoro::Task<QByteArray> SailingCareerPdf::build(SailingCareerPdf pdf)
{
    Q_UNUSED(pdf);
    co_return QByteArray();
}

QCoro::Task<> SailingCareerPdf::share(SailingCareerPdf pdf)
{
    Q_UNUSED(pdf);
    co_return;
}

QCoro::Task<> createMileBook(QWidget *screen)
{
    Q_UNUSED(screen);
    co_return;
}

} // namespace velmar
