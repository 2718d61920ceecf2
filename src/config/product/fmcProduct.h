#pragma once
// The product view: the shown device's picture on the right, and on the left
// its details ("&Device"), the action editor ("&Configuration") and an empty
// "Properties" page. A click on a part of the picture lists that part's
// actions and turns to "&Configuration".
#include <QPointer>
#include <QString>
#include <QWidget>

#include "actions/umcActionConsts.h"
#include "devkit/cvk.h"

class QLabel;
class QSplitter;
class QTabWidget;
class TfmProductDetails;
class TfmProductProps;
class TmcActionEditorIntf;
class TmcHIDProductFrame;

class TfmProduct : public QWidget {
    Q_OBJECT
public:
    explicit TfmProduct(QWidget* Parent = nullptr);
    ~TfmProduct() override;

    // Shows a device, or none. A device of an unsupported model is ignored;
    // one that is no longer valid is remembered but not shown.
    void SetProduct(IcvProduct* Product);
    IcvProduct* Product() const { return FProduct.get(); }

    void AttachProduct(IcvProduct* Product);
    void DettachProduct(IcvProduct* Product);
    void ShowFrame(IcvProduct* Product);
    void HideFrame(IcvProduct* Product);

    // The picture's selection report.
    void ProductObjectSelect(TmcHIDProductFrame* Sender, TObjectType AObjectType, int AObjectIndex,
                             bool Selected, const QString& Hint);
    // A physical button was pressed: select it on the picture.
    void PerformButtonClick(int BtnIndex);

    QString CurrentProfile() const;
    void RestoreProfile();
    // True when the action editor and then the properties panel agree.
    bool ConfirmCloseProduct();

    // The frame in the picture panel, or none.
    TmcHIDProductFrame* ShownFrame() const { return FFrame; }
    TfmProductDetails* DetailsForm() const { return FDetailsForm; }
    TmcActionEditorIntf* ActionEditor() const { return FActionEditor; }
    TfmProductProps* ProductProps() const { return FProductProps; }

    QTabWidget* apcMain;
    QWidget* atsDevice;
    QWidget* atsConfiguration;
    QWidget* atsProperties;
    QSplitter* Splitter1;
    QWidget* pnContainer;
    QWidget* pnBootloader;
    QLabel* lbBootloader;
    // The picture scales to the panel; the splitter gives the panel room.
    QWidget* pnPicture;

    // Gives the picture the width it has at full size, or what the pages
    // leave of the view's width when that is less.
    void PlacePicture();

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void changeEvent(QEvent* Event) override;

private:
    void ShowNoticeInRed();
    // What the posted "go to the actions page" message does.
    void WMGotoActionsPage();

    tvxcom::ComPtr<IcvProduct> FProduct;
    TfmProductDetails* FDetailsForm = nullptr;
    TmcActionEditorIntf* FActionEditor = nullptr;
    TfmProductProps* FProductProps = nullptr;
    QPointer<TmcHIDProductFrame> FFrame;
    bool FDestroying = false;
    bool FUserSplit = false;
};
