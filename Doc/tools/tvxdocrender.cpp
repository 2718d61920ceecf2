// Build tool: lays out one of the help's HTML pages with Qt's rich-text
// engine and writes it as a PDF (the quick start guide) or as a PNG (review
// pictures of the help pages).
//
//   tvxdocrender pdf IN.html OUT.pdf
//   tvxdocrender png IN.html OUT.png [WIDTH]
//
// Qt's engine ignores <link rel="stylesheet">, so the style sheets a page
// links are read here and applied as the document's default style sheet.
// SVG pictures are drawn at a high resolution before layout, so they stay
// sharp in the PDF at whatever size the page gives them.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTextDocument>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int SvgScale = 4;

int Fail(const QString& Message)
{
    std::fprintf(stderr, "tvxdocrender: %s\n", qPrintable(Message));
    return 1;
}

QString ReadText(const QString& Path, bool& Ok)
{
    QFile F(Path);
    Ok = F.open(QIODevice::ReadOnly);
    return Ok ? QString::fromUtf8(F.readAll()) : QString();
}

// Loads the page, its linked style sheets and its SVG pictures into Doc.
bool LoadPage(QTextDocument& Doc, const QString& Path, QString& Error)
{
    bool Ok = false;
    const QString Html = ReadText(Path, Ok);
    if (!Ok) {
        Error = QStringLiteral("cannot read %1").arg(Path);
        return false;
    }
    const QDir Folder = QFileInfo(Path).absoluteDir();
    Doc.setBaseUrl(QUrl::fromLocalFile(Folder.absolutePath() + u'/'));

    QString Css;
    static const QRegularExpression Link(QStringLiteral(R"re(<link\s[^>]*href="([^"]+\.css)")re"));
    for (auto It = Link.globalMatch(Html); It.hasNext();) {
        const QString Sheet = Folder.filePath(It.next().captured(1));
        Css += ReadText(Sheet, Ok);
        if (!Ok) {
            Error = QStringLiteral("cannot read the style sheet %1").arg(Sheet);
            return false;
        }
    }
    Doc.setDefaultStyleSheet(Css);

    static const QRegularExpression Img(QStringLiteral(R"re(<img\s[^>]*src="([^"]+\.svg)")re"));
    for (auto It = Img.globalMatch(Html); It.hasNext();) {
        const QString Src = It.next().captured(1);
        QSvgRenderer Svg(Folder.filePath(Src));
        if (!Svg.isValid()) {
            Error = QStringLiteral("cannot read the picture %1").arg(Folder.filePath(Src));
            return false;
        }
        QImage Picture(Svg.defaultSize() * SvgScale, QImage::Format_ARGB32_Premultiplied);
        Picture.fill(Qt::transparent);
        QPainter P(&Picture);
        Svg.render(&P);
        P.end();
        // The page gives its size in width and height; without them the
        // picture keeps its own size.
        Picture.setDevicePixelRatio(SvgScale);
        Doc.addResource(QTextDocument::ImageResource, QUrl(Src), Picture);
    }
    Doc.setHtml(Html);
    return true;
}

int WritePdf(QTextDocument& Doc, const QString& Out)
{
    QPdfWriter Writer(Out);
    Writer.setPageSize(QPageSize(QPageSize::A4));
    Writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    Writer.setResolution(300);
    Writer.setTitle(Doc.metaInformation(QTextDocument::DocumentTitle));
    Writer.setCreator(QStringLiteral("Tarnvox"));
    // Laid out at the screen's 96 pixels per inch, as a browser would, on
    // A4 with 15 mm margins; print() scales the pages to the writer.
    const qreal PixelsPerMm = 96.0 / 25.4;
    Doc.setPageSize(QPageSize(QPageSize::A4).size(QPageSize::Millimeter) * PixelsPerMm);
    Doc.setDocumentMargin(15 * PixelsPerMm);
    Doc.print(&Writer);
    return QFileInfo(Out).size() > 0 ? 0 : Fail(QStringLiteral("cannot write %1").arg(Out));
}

int WritePng(QTextDocument& Doc, const QString& Out, int Width)
{
    Doc.setDocumentMargin(24);
    Doc.setTextWidth(Width);
    QImage Image(QSize(Width, int(Doc.size().height()) + 1), QImage::Format_RGB32);
    Image.fill(Qt::white);
    QPainter P(&Image);
    P.setRenderHint(QPainter::Antialiasing);
    P.setRenderHint(QPainter::SmoothPixmapTransform);
    Doc.drawContents(&P);
    P.end();
    return Image.save(Out) ? 0 : Fail(QStringLiteral("cannot write %1").arg(Out));
}

} // namespace

int main(int argc, char** argv)
{
    // A build step needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication App(argc, argv);
    const QStringList Args = App.arguments();
    if (Args.size() < 4 || (Args[1] != u"pdf" && Args[1] != u"png"))
        return Fail(QStringLiteral("usage: tvxdocrender pdf IN.html OUT.pdf | png IN.html OUT.png [WIDTH]"));

    QTextDocument Doc;
    QString Error;
    if (!LoadPage(Doc, Args[2], Error)) return Fail(Error);
    if (Args[1] == u"pdf") return WritePdf(Doc, Args[3]);
    const int Width = Args.size() > 4 ? Args[4].toInt() : 820;
    return WritePng(Doc, Args[3], Width > 0 ? Width : 820);
}
