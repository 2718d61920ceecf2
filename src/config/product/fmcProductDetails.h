#pragma once
// The "&Device" page of the product view: fourteen facts about the shown
// device in a read-only grid, with the help panel below.
#include <QWidget>

#include "devkit/cvk.h"

class QTableWidget;
class QSplitter;
class TfmHelp;

class TfmProductDetails : public QWidget {
    Q_OBJECT
public:
    explicit TfmProductDetails(QWidget* Parent = nullptr);

    // Remembers the device (or none) and refills the grid.
    void SetProduct(IcvProduct* Product);
    IcvProduct* Product() const { return FProduct.get(); }
    void ShowDeviceInfo();

    QWidget* pnTop;
    QTableWidget* grProperties;
    QSplitter* Splitter1;
    TfmHelp* FHelp;

private:
    void ClearGrid();
    tvxcom::ComPtr<IcvProduct> FProduct;
};

// The layout both device pages share: a top panel with a two-column grid
// ("Property" and "Value"), a 5-pixel splitter and the help panel below.
struct TGridPage {
    QSplitter* Splitter;
    QWidget* Top;
    QTableWidget* Grid;
    TfmHelp* Help;
};
TGridPage BuildGridPage(QWidget* Form, const QString& GridName, int PropertyWidth, int ValueWidth);

// Booleans as the grids show them.
QString BoolToStr(bool Value);
