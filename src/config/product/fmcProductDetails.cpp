/*
 * Builds the read-only "&Device" page and the grid layout that both device pages share.
 * BuildGridPage puts a two-column table over a help panel in a vertical splitter and returns the
 * parts for the caller to keep. TfmProductDetails sizes its rows to the font and refills the grid
 * from the held device on every SetProduct. Without a valid device, the grid shows one empty,
 * disabled row.
 */
#include "product/fmcProductDetails.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "shell/umcColors.h"
#include "settings/TcvManager.h"
#include "help/fmcHelp.h"

QString BoolToStr(bool Value)
{
    return Value ? QStringLiteral("True") : QStringLiteral("False");
}

TGridPage BuildGridPage(QWidget* Form, const QString& GridName, int PropertyWidth, int ValueWidth)
{
    TGridPage Page;
    // Installs the layout on Form, so Form must not have a layout yet.
    auto* Layout = new QVBoxLayout(Form);
    Layout->setContentsMargins(0, 0, 0, 0);
    Page.Splitter = new QSplitter(Qt::Vertical, Form);
    Page.Splitter->setObjectName(QStringLiteral("Splitter1"));
    Page.Splitter->setHandleWidth(5);
    Page.Splitter->setChildrenCollapsible(false);
    Layout->addWidget(Page.Splitter);

    Page.Top = new QWidget(Page.Splitter);
    Page.Top->setObjectName(QStringLiteral("pnTop"));
    auto* TopLayout = new QVBoxLayout(Page.Top);
    TopLayout->setContentsMargins(0, 0, 0, 0);
    Page.Grid = new QTableWidget(Page.Top);
    KeepSelectionReadable(Page.Grid);
    Page.Grid->setObjectName(GridName);
    Page.Grid->setColumnCount(2);
    Page.Grid->setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    Page.Grid->setColumnWidth(0, PropertyWidth);
    Page.Grid->setColumnWidth(1, ValueWidth);
    // The value column takes what the page leaves: its header is never cut.
    // (A stretched last section would keep its designed width as a floor.)
    Page.Grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    Page.Grid->verticalHeader()->setVisible(false);
    Page.Grid->verticalHeader()->setDefaultSectionSize(22);
    TopLayout->addWidget(Page.Grid);
    Page.Splitter->addWidget(Page.Top);

    Page.Help = TfmHelp::PlugIn(Form, alNone);
    Page.Splitter->addWidget(Page.Help);
    // The help panel takes any extra height; the grid starts at 265 pixels and the help at 200.
    Page.Splitter->setStretchFactor(0, 0);
    Page.Splitter->setStretchFactor(1, 1);
    Page.Splitter->setSizes({265, 200});
    return Page;
}

TfmProductDetails::TfmProductDetails(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("fmProductDetails"));
    setWindowTitle(QStringLiteral("Device Details"));

    const TGridPage Page = BuildGridPage(this, QStringLiteral("grProperties"), 120, 478);
    Splitter1 = Page.Splitter;
    pnTop = Page.Top;
    grProperties = Page.Grid;
    FHelp = Page.Help;
    grProperties->setSelectionBehavior(QAbstractItemView::SelectRows);
    grProperties->setSelectionMode(QAbstractItemView::SingleSelection);
    grProperties->setAlternatingRowColors(true);
    grProperties->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // All fourteen facts fit the panel, in rows as high as the font needs;
    // the value column needs no scrolling.
    const int RowHeight = qMax(16, grProperties->fontMetrics().height() + 4);
    grProperties->verticalHeader()->setMinimumSectionSize(14);
    grProperties->verticalHeader()->setDefaultSectionSize(RowHeight);
    grProperties->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Row height is the font height plus 4, never under 16. Example: a 13-pixel font gives rows of
    // 17; with a 24-pixel header and a 1-pixel frame, the grid needs 24 + 238 + 2 = 264 pixels.
    const int GridHeight = grProperties->horizontalHeader()->sizeHint().height() + 14 * RowHeight +
                           2 * grProperties->frameWidth();
    // The top panel demands at most 265 pixels even for a taller font, so the help panel keeps
    // room in a short window; the splitter still starts tall enough for the whole grid.
    pnTop->setMinimumHeight(qMin(GridHeight, 265));
    Splitter1->setSizes({qMax(265, GridHeight), 200});

    // Starts empty until SetProduct hands in a device.
    ClearGrid();
}

void TfmProductDetails::SetProduct(IcvProduct* Product)
{
    // Replaces the held device, even with null, before rebuilding the grid from it.
    FProduct = tvxcom::ComPtr<IcvProduct>(Product);
    ShowDeviceInfo();
}

void TfmProductDetails::ClearGrid()
{
    grProperties->clearContents();
    // With no device the grid keeps one blank row, greyed out.
    grProperties->setRowCount(1);
    grProperties->setEnabled(false);
}

void TfmProductDetails::ShowDeviceInfo()
{
    IcvProduct* P = FProduct.get();
    // No device or an invalid one blanks the grid instead of asking the device for facts.
    if (!P || !cv::IsValid(P)) {
        ClearGrid();
        return;
    }
    // The array's order is the grid's row order, and its length sets the row count, so a new fact
    // needs only a new entry.
    const std::pair<const char*, QString> Rows[] = {
        {"Product Name", cv::Description(P)},
        {"Manufacturer", cv::Manufacturer(P)},
        {"Serial Number", cv::SerialNumber(P)},
        {"Vendor ID", cv::VendorIDStr(P)},
        {"Product ID", cv::ProductIDStr(P)},
        {"Firmware Version", cv::FirmwareVersionStr(P)},
        {"Hardware Version", cv::HardwareVersionStr(P)},
        {"Bootloader Version", cv::BootloaderVersionStr(P)},
        {"Configurable Parts", QString::number(cv::ConfigurablePartCount(P))},
        {"Buttons", QString::number(cv::ButtonCount(P))},
        {"Leds", QString::number(cv::LedCount(P))},
        {"Has Microphone", BoolToStr(cv::HasMicrophone(P))},
        {"Has Speaker", BoolToStr(cv::HasSpeaker(P))},
        {"Is Bootloader", BoolToStr(cv::IsBootloader(P))},
    };
    // Painting is held off while the rows are rebuilt and turned back on at the end.
    grProperties->setUpdatesEnabled(false);
    grProperties->setEnabled(true);
    grProperties->clearContents();
    grProperties->setRowCount(int(std::size(Rows)));
    for (int Row = 0; Row < int(std::size(Rows)); ++Row) {
        grProperties->setItem(Row, 0, new QTableWidgetItem(QLatin1String(Rows[Row].first)));
        grProperties->setItem(Row, 1, new QTableWidgetItem(Rows[Row].second));
    }
    // The property names are never cut short.
    grProperties->resizeColumnToContents(0);
    // Names narrower than the designed 120 pixels keep that width.
    if (grProperties->columnWidth(0) < 120) grProperties->setColumnWidth(0, 120);
    grProperties->setUpdatesEnabled(true);
}
