/*
 * Shows a device's properties as read-only Property/Value rows in a grid, with a help pane below
 * it in a vertical splitter. SetProduct stores the product and calls ShowDeviceInfo, which either
 * fills one row per property or, for no product or an invalid one, falls back to ClearGrid. The
 * grid starts cleared and disabled and is refilled in full on each call; rows are never updated
 * one at a time.
 */
#include "fmcProductDetails.h"

#include <QHeaderView>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "TcvManager.h"
#include "fmcHelp.h"

// Text for the three yes/no rows ("Has Microphone", "Has Speaker", "Is Bootloader"), spelt out
// rather than left to a number conversion.
QString BoolToStr(bool Value)
{
    return Value ? QStringLiteral("True") : QStringLiteral("False");
}

namespace {

// A two-column grid of text cells with its header and editing as given.
void SetUpGrid(QTableWidget* Grid, int PropertyWidth, int ValueWidth)
{
    Grid->setColumnCount(2);
    Grid->setHorizontalHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    Grid->setColumnWidth(0, PropertyWidth);
    Grid->setColumnWidth(1, ValueWidth);
    // The value column takes any width the grid gains beyond the two widths set above.
    Grid->horizontalHeader()->setStretchLastSection(true);
    Grid->verticalHeader()->setVisible(false);
    Grid->verticalHeader()->setDefaultSectionSize(22);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setSelectionMode(QAbstractItemView::SingleSelection);
    Grid->setAlternatingRowColors(true);
}

} // namespace

TfmProductDetails::TfmProductDetails(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("fmProductDetails"));
    setWindowTitle(QStringLiteral("Device Details"));

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(5);
    Splitter1->setChildrenCollapsible(false);
    Layout->addWidget(Splitter1);

    pnTop = new QWidget(Splitter1);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    auto* TopLayout = new QVBoxLayout(pnTop);
    TopLayout->setContentsMargins(0, 0, 0, 0);
    grProperties = new QTableWidget(pnTop);
    grProperties->setObjectName(QStringLiteral("grProperties"));
    SetUpGrid(grProperties, 120, 478);
    // The grid only displays values; no click or key starts editing a cell.
    grProperties->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TopLayout->addWidget(grProperties);
    Splitter1->addWidget(pnTop);

    FHelp = TfmHelp::PlugIn(this, alNone);
    Splitter1->addWidget(FHelp);
    // When the splitter grows, the help pane takes the extra height and the property grid keeps
    // its own; the sizes below are only the starting split.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({265, 200});

    // Until SetProduct is called, the grid shows one empty row and is disabled.
    ClearGrid();
}

void TfmProductDetails::SetProduct(IcvProduct* Product)
{
    // Replaces the held product; the grid is redrawn from it at once.
    FProduct = tvxcom::ComPtr<IcvProduct>(Product);
    ShowDeviceInfo();
}

void TfmProductDetails::ClearGrid()
{
    // clearContents keeps the header labels; one blank row stays so the disabled grid is not bare.
    grProperties->clearContents();
    grProperties->setRowCount(1);
    grProperties->setEnabled(false);
}

void TfmProductDetails::ShowDeviceInfo()
{
    IcvProduct* P = FProduct.get();
    // Both a missing product and one that fails cv::IsValid give the cleared, disabled grid, so no
    // property getter is called on them.
    if (!P || !cv::IsValid(P)) {
        ClearGrid();
        return;
    }
    // Each pair is label and value, in display order; all 14 values are read before the grid is
    // touched, so a getter that throws leaves the old rows in place.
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
    // Painting is held off while the rows are replaced and resumed at the end, so the grid is not
    // redrawn once per cell.
    grProperties->setUpdatesEnabled(false);
    grProperties->setEnabled(true);
    grProperties->clearContents();
    grProperties->setRowCount(int(std::size(Rows)));
    for (int Row = 0; Row < int(std::size(Rows)); ++Row) {
        // The grid takes ownership of each new item; clearContents on the next refresh deletes
        // them.
        grProperties->setItem(Row, 0, new QTableWidgetItem(QLatin1String(Rows[Row].first)));
        grProperties->setItem(Row, 1, new QTableWidgetItem(Rows[Row].second));
    }
    grProperties->setUpdatesEnabled(true);
}
