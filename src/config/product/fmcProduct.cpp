#include "product/fmcProduct.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "settings/TcvManager.h"
#include "product/fmcProductDetails.h"
#include "product/fmcProductProps.h"
#include "product/umcActionEditorHook.h"
#include "shell/umcFormUtils.h"
#include "product/umcHIDProductFrame.h"
#include "product/umcProducts.h"

TfmProduct::TfmProduct(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("fmProduct"));
    auto* Layout = new QHBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Horizontal, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setHandleWidth(6);
    Splitter1->setChildrenCollapsible(false);
    Layout->addWidget(Splitter1);

    apcMain = new QTabWidget(Splitter1);
    apcMain->setObjectName(QStringLiteral("apcMain"));
    atsDevice = new QWidget;
    atsDevice->setObjectName(QStringLiteral("atsDevice"));
    atsConfiguration = new QWidget;
    atsConfiguration->setObjectName(QStringLiteral("atsConfiguration"));
    atsProperties = new QWidget;
    atsProperties->setObjectName(QStringLiteral("atsProperties"));
    apcMain->addTab(atsDevice, QStringLiteral("&Device"));
    apcMain->addTab(atsConfiguration, QStringLiteral("&Configuration"));
    apcMain->addTab(atsProperties, QStringLiteral("Properties"));
    apcMain->setCurrentIndex(0);
    Splitter1->addWidget(apcMain);

    pnContainer = new QWidget(Splitter1);
    pnContainer->setObjectName(QStringLiteral("pnContainer"));
    auto* ContainerLayout = new QVBoxLayout(pnContainer);
    ContainerLayout->setContentsMargins(0, 0, 0, 0);
    ContainerLayout->setSpacing(0);
    pnBootloader = new QWidget(pnContainer);
    pnBootloader->setObjectName(QStringLiteral("pnBootloader"));
    auto* NoticeLayout = new QVBoxLayout(pnBootloader);
    lbBootloader = new QLabel(QStringLiteral("Missing Firmware"), pnBootloader);
    lbBootloader->setObjectName(QStringLiteral("lbBootloader"));
    lbBootloader->setAlignment(Qt::AlignCenter);
    QFont Bold = lbBootloader->font();
    Bold.setBold(true);
    Bold.setPixelSize(16);
    lbBootloader->setFont(Bold);
    QPalette Red = lbBootloader->palette();
    Red.setColor(QPalette::WindowText, Qt::red);
    lbBootloader->setPalette(Red);
    NoticeLayout->addWidget(lbBootloader);
    pnBootloader->hide();
    ContainerLayout->addWidget(pnBootloader);
    sbPicture = new QScrollArea(pnContainer);
    sbPicture->setObjectName(QStringLiteral("sbPicture"));
    sbPicture->setFrameShape(QFrame::NoFrame);
    sbPicture->setWidgetResizable(true);
    sbPicture->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pnPicture = new QWidget;
    pnPicture->setObjectName(QStringLiteral("pnPicture"));
    sbPicture->setWidget(pnPicture);
    ContainerLayout->addWidget(sbPicture, 1);
    Splitter1->addWidget(pnContainer);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);

    FDetailsForm = new TfmProductDetails;
    MergeForm(FDetailsForm, atsDevice);
    FActionEditor = CreateActionEditor(atsConfiguration);
    MergeForm(FActionEditor->Form(), atsConfiguration);
    // Not placed on any page; it still follows the shown device.
    FProductProps = new TfmProductProps(this);
    FProductProps->hide();
}

TfmProduct::~TfmProduct()
{
    FDestroying = true;
    HideFrame(FProduct.get());
    delete FDetailsForm;
    FDetailsForm = nullptr;
    delete FActionEditor;
    FActionEditor = nullptr;
    delete FProductProps;
    FProductProps = nullptr;
    DestroyProductFrames();
}

void TfmProduct::SetProduct(IcvProduct* Product)
{
    if (!Product) {
        DettachProduct(FProduct.get());
        FProduct.reset();
        return;
    }
    if (!IsSupportedProduct(cv::ProductID(Product))) return;
    DettachProduct(FProduct.get());
    FProduct = tvxcom::ComPtr<IcvProduct>(Product);
    if (cv::IsValid(Product)) AttachProduct(Product);
}

void TfmProduct::AttachProduct(IcvProduct* Product)
{
    if (!Product || !IsSupportedProduct(cv::ProductID(Product))) return;
    ShowFrame(Product);
    FDetailsForm->SetProduct(Product);
    if (!cv::IsBootloader(Product)) {
        FActionEditor->SetProduct(Product);
        FProductProps->SetProduct(Product);
    }
}

void TfmProduct::DettachProduct(IcvProduct* Product)
{
    HideFrame(Product);
    if (FDetailsForm) FDetailsForm->SetProduct(nullptr);
    if (FActionEditor) FActionEditor->SetProduct(nullptr);
    if (FProductProps) FProductProps->SetProduct(nullptr);
}

void TfmProduct::ShowFrame(IcvProduct* Product)
{
    if (!cv::IsValid(Product)) return;
    TmcHIDProductFrame* Frame = GetProductFrame(cv::ProductID(Product));
    if (!Frame) return;
    const bool Bootloader = cv::IsBootloader(Product);
    // Room for the scroll bar that a low window shows beside the picture.
    pnContainer->setFixedWidth(Frame->width() + sbPicture->verticalScrollBar()->sizeHint().width());
    Frame->OnObjectSelect = [this](TmcHIDProductFrame* Sender, TObjectType AObjectType, int AObjectIndex,
                                   bool Selected, const QString& Hint) {
        ProductObjectSelect(Sender, AObjectType, AObjectIndex, Selected, Hint);
    };
    Frame->SetHotspotsEnabled(!Bootloader);
    pnBootloader->setVisible(Bootloader);
    MergeForm(Frame, pnPicture);
    FFrame = Frame;
}

int TfmProduct::PictureHeightMissing() const
{
    if (!FFrame) return 0;
    return qMax(0, FFrame->minimumSizeHint().height() - sbPicture->viewport()->height());
}

void TfmProduct::HideFrame(IcvProduct*)
{
    // The frame shown is hidden even when the device has gone and no longer
    // tells its product ID: a stale picture must not stay beside the next.
    TmcHIDProductFrame* Frame = FFrame;
    FFrame = nullptr;
    pnBootloader->hide();
    if (!Frame) return;
    Frame->OnObjectSelect = nullptr;
    Frame->hide();
    Frame->setParent(nullptr);
    Frame->SetHotspotsEnabled(false);
}

void TfmProduct::ProductObjectSelect(TmcHIDProductFrame*, TObjectType AObjectType, int AObjectIndex,
                                     bool Selected, const QString& Hint)
{
    if (!FActionEditor) return;
    if (Selected) {
        FActionEditor->ShowActions(AObjectType, AObjectIndex, Hint);
        // Turn the page once the click has been handled.
        QMetaObject::invokeMethod(this, &TfmProduct::WMGotoActionsPage, Qt::QueuedConnection);
    } else {
        FActionEditor->ShowActions(ot_none, -1, QString());
    }
}

void TfmProduct::WMGotoActionsPage()
{
    apcMain->setCurrentWidget(atsConfiguration);
}

void TfmProduct::PerformButtonClick(int BtnIndex)
{
    if (FFrame) FFrame->SimulateButtonClick(BtnIndex);
}

QString TfmProduct::CurrentProfile() const
{
    return FActionEditor ? FActionEditor->CurrentProfile() : QString();
}

void TfmProduct::RestoreProfile()
{
    if (FActionEditor) FActionEditor->RestoreProfile();
}

bool TfmProduct::ConfirmCloseProduct()
{
    if (FDestroying) return true;
    if (FActionEditor && !FActionEditor->ConfirmCloseProfile()) return false;
    return !FProductProps || FProductProps->ConfirmDiscardProperties();
}
