/*
 * Lays the case report out as a PDF. EnsureReportApplication gives a process that has no
 * application a QGuiApplication on the offscreen platform. WriteReportPdf refuses to run without
 * one; otherwise it asks CaseReportHtml for the print variant, with each picture registered as a
 * resource of a QTextDocument. It paginates that document to the height of the page's body and
 * paints each page below a drawn head and above a drawn foot. The PDF is written to path plus
 * ".part" and is renamed over path only after the painter has ended cleanly.
 */
#include "report/report_pdf.h"

#include <QAbstractTextDocumentLayout>
#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <memory>

void EnsureReportApplication()
{
    // Returns at once when any application exists, even a plain QCoreApplication; in that case
    // WriteReportPdf refuses.
    if (QCoreApplication::instance())
        return;
    // The command line draws nothing on a screen: the offscreen platform needs no display.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's remark that a command-line user has no runtime folder says nothing about the report.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR")))
            return;
        // Every other message goes to stderr with the program's prefix, and a fatal one aborts the
        // process after it is printed.
        std::fprintf(stderr, "quorvin-cli: Qt: %s\n", qPrintable(message));
        if (type == QtFatalMsg)
            std::abort();
    });
    // QGuiApplication keeps references to argc and argv, so they are static and outlive this call.
    static int argc = 1;
    static char name[] = "quorvin-cli";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);  // lives as long as the process
    (void)app;
}

bool WriteReportPdf(const CaseReport& report, const std::string& path, ReportPaper paper, std::string& why)
{
    // qobject_cast yields null both when there is no application and when it is only a
    // QCoreApplication.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        why = "no QGuiApplication to lay the report out";
        return false;
    }
    const QString target = QFile::decodeName(QByteArray::fromStdString(path));
    const QString temp = target + QStringLiteral(".part");
    // A ".part" left over from an earlier failed run is removed before writing starts.
    QFile::remove(temp);
    {
        // This scope destroys the writer, which finishes the file, before the rename below.
        QPdfWriter writer(temp);
        // 300 dots an inch: the text is vector anyway; the pictures keep their own pixels.
        writer.setResolution(300);
        writer.setPageLayout(QPageLayout(QPageSize(paper == ReportPaper::A4 ? QPageSize::A4 : QPageSize::Letter),
                                         QPageLayout::Portrait, QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter));
        // An empty case title falls back to the case's name, both for the PDF's metadata and for
        // each page's head.
        const QString title = QString::fromStdString(report.info.title.empty() ? report.caseName : report.info.title);
        writer.setTitle(QStringLiteral("Case report: ") + title);
        writer.setCreator(QString::fromStdString(report.program));

        QTextDocument doc;
        // Laying out against the writer makes the document measure in the writer's device units,
        // the same units as page below.
        doc.documentLayout()->setPaintDevice(&writer);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPointSizeF(9);
        doc.setDefaultFont(font);
        // The pictures as the document's own resources, named by their number.
        const std::string html = CaseReportHtml(report, true, [&doc](const ReportPicture& p, int n) {
            const std::string name = "picture:" + std::to_string(n);
            doc.addResource(QTextDocument::ImageResource, QUrl(QString::fromStdString(name)),
                            QImage::fromData(QByteArray::fromRawData(p.jpeg.data(), static_cast<int>(p.jpeg.size())),
                                             "JPEG"));
            return name;
        });
        doc.setHtml(QString::fromStdString(html));

        QPainter painter;
        if (!painter.begin(&writer)) {
            why = path + ".part: cannot be written";
            return false;
        }
        // The paint rectangle inside the 15 mm margins, in device pixels at the writer's
        // resolution.
        const QRectF page = writer.pageLayout().paintRectPixels(writer.resolution());
        const QFontMetricsF metrics(font, &writer);
        // A line height h gives bands of 2.2 h. The head or foot text fills 1.2 h of each band,
        // and the rest is space next to the body.
        const qreal band = metrics.height() * 2.2;  // the head's and the foot's bands
        const qreal bodyHeight = page.height() - 2 * band;
        // Giving the document a page size makes it paginate at bodyHeight, so pageCount is the
        // number of pages the PDF gets.
        doc.setPageSize(QSizeF(page.width(), bodyHeight));
        const int nPages = doc.pageCount();
        painter.setFont(font);
        for (int i = 0; i < nPages; ++i) {
            // The first page exists once painting begins, so newPage adds only the pages after it.
            if (i > 0)
                writer.newPage();
            painter.save();
            painter.setPen(Qt::black);
            const QRectF head(0, 0, page.width(), metrics.height() * 1.2);
            painter.drawText(head, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Case report: ") + title);
            painter.drawLine(QPointF(0, head.bottom()), QPointF(page.width(), head.bottom()));
            const QRectF foot(0, page.height() - metrics.height() * 1.2, page.width(), metrics.height() * 1.2);
            painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter,
                             QStringLiteral("Page %1 of %2").arg(i + 1).arg(nPages));
            painter.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(report.madeAtUtc));
            painter.restore();
            // The document's page i, clipped to the body.
            painter.save();
            // Adding band moves the body below the head, and subtracting i * bodyHeight brings
            // page i's stretch of the continuous document to that spot. Example: with bodyHeight
            // 3000, page 2 (i = 1) shows document y 3000 to 6000 at y = band.
            painter.translate(0, band - i * bodyHeight);
            // The rectangle is in document coordinates, so it clips the drawing to page i's
            // stretch.
            doc.drawContents(&painter, QRectF(0, i * bodyHeight, page.width(), bodyHeight));
            painter.restore();
        }
        // end flushes the PDF, so a failure here is also a failed write of the ".part" file.
        if (!painter.end()) {
            why = path + ".part: cannot be written";
            return false;
        }
    }
    // The target is removed first because QFile::rename does not overwrite an existing file.
    QFile::remove(target);
    if (!QFile::rename(temp, target)) {
        // A ".part" that cannot be renamed is removed, so no stray file is left beside the target.
        QFile::remove(temp);
        why = path + ": cannot be written";
        return false;
    }
    return true;
}
