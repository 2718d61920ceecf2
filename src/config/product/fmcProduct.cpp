/*
 * Hosts the product view: a splitter with the page tabs on the left and the picture panel on the
 * right, plus a properties panel kept off the pages. SetProduct detaches the previous device;
 * AttachProduct then mounts the model's frame in pnPicture through ShowFrame and hands the device
 * to the forms. The frame's OnObjectSelect callback feeds ProductObjectSelect, which fills the
 * action editor and posts the switch to "&Configuration". FFrame tracks the mounted frame,
 * HideFrame unmounts it, and PlacePicture splits the width until the user drags the splitter.
 */
#include "product/fmcProduct.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTabWidget>
#include <QVBoxLayout>

#include "settings/TcvManager.h"
#include "product/fmcProductDetails.h"
#include "product/fmcProductProps.h"
#include "product/umcActionEditorHook.h"
#include "shell/umcColors.h"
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
    // Needs lbBootloader to exist already; changeEvent runs it again on every palette change, so
    // the colour follows the theme.
    ShowNoticeInRed();
    NoticeLayout->addWidget(lbBootloader);
    // Stays hidden until ShowFrame shows a device in its bootloader; HideFrame hides it again.
    pnBootloader->hide();
    ContainerLayout->addWidget(pnBootloader);
    pnPicture = new QWidget(pnContainer);
    pnPicture->setObjectName(QStringLiteral("pnPicture"));
    ContainerLayout->addWidget(pnPicture, 1);
    Splitter1->addWidget(pnContainer);
    // The pages take any growth the splitter hands out by itself; PlacePicture sets the actual
    // split.
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    // One drag stops resizeEvent from calling PlacePicture for the rest of this view's life,
    // though ShowFrame still calls it for a frame of another size.
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { FUserSplit = true; });

    // MergeForm places the details and action editor forms into their pages; the destructor
    // deletes all three forms itself.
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
    // Set first so ConfirmCloseProduct answers true without prompting while the view is torn down.
    FDestroying = true;
    // Unhooks and unmounts the frame before the forms go, so no selection callback can reach a
    // deleted action editor.
    HideFrame(FProduct.get());
    delete FDetailsForm;
    // Nulling each pointer lets the null checks in DettachProduct, ProductObjectSelect and the
    // profile methods skip forms already deleted.
    FDetailsForm = nullptr;
    delete FActionEditor;
    FActionEditor = nullptr;
    delete FProductProps;
    FProductProps = nullptr;
    DestroyProductFrames();
}

void TfmProduct::SetProduct(IcvProduct* Product)
{
    // No device: the old one is detached and forgotten, leaving the pages empty.
    if (!Product) {
        DettachProduct(FProduct.get());
        FProduct.reset();
        return;
    }
    // An unsupported model leaves the current device and its picture in place.
    if (!IsSupportedProduct(cv::ProductID(Product))) return;
    DettachProduct(FProduct.get());
    FProduct = tvxcom::ComPtr<IcvProduct>(Product);
    // An invalid device is still held, so Product() returns it, but nothing is shown for it.
    if (cv::IsValid(Product)) AttachProduct(Product);
}

void TfmProduct::AttachProduct(IcvProduct* Product)
{
    if (!Product || !IsSupportedProduct(cv::ProductID(Product))) return;
    ShowFrame(Product);
    FDetailsForm->SetProduct(Product);
    // A bootloader device fills only the details page; after SetProduct's detach, the editor and
    // properties stay empty.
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
    // Set on every show because HideFrame clears it.
    Frame->OnObjectSelect = [this](TmcHIDProductFrame* Sender, TObjectType AObjectType, int AObjectIndex,
                                   bool Selected, const QString& Hint) {
        ProductObjectSelect(Sender, AObjectType, AObjectIndex, Selected, Hint);
    };
    // Hot spots are off for a bootloader device, matching AttachProduct, which gives such a device
    // no action editor.
    Frame->SetHotspotsEnabled(!Bootloader);
    // A picture shown again starts with nothing chosen, as the pages do.
    if (THotSpotImage* Picture = Frame->Picture()) Picture->ClearSelection();
    pnBootloader->setVisible(Bootloader);
    // MergeForm mounts the frame in pnPicture; HideFrame later takes its parent away again.
    MergeForm(Frame, pnPicture);
    // Compared before FFrame is replaced. After HideFrame, FFrame is null, so through SetProduct
    // the picture is always re-placed; only a direct second ShowFrame with an equally sized frame
    // keeps the current split.
    const bool OtherModel = !FFrame || FFrame->sizeHint() != Frame->sizeHint();
    FFrame = Frame;
    if (OtherModel) PlacePicture();
}

void TfmProduct::ShowNoticeInRed()
{
    // Red as designed, as light as a dark palette needs to read it.
    QPalette Red = lbBootloader->palette();
    Red.setColor(QPalette::WindowText, ReadableOn(Qt::red, palette().color(QPalette::Window)));
    lbBootloader->setPalette(Red);
}

void TfmProduct::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    if (Event->type() == QEvent::PaletteChange) ShowNoticeInRed();
}

void TfmProduct::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    // Until the user moves the splitter, the picture yields first.
    if (!FUserSplit) PlacePicture();
}

void TfmProduct::PlacePicture()
{
    if (!FFrame) return;
    // The pages get what they like best, the picture the rest up to its
    // full size; it scales down before the pages are squeezed.
    const int Total = Splitter1->width() - Splitter1->handleWidth();
    // Least is the narrowest the picture column accepts and the clamp's lower end; the qMax keeps
    // the upper end from falling below it.
    const int Least = pnContainer->minimumSizeHint().width();
    // Example with pages preferring 500, the frame 347 and Least 100: Total 994 gives 347, leaving
    // 647 to the pages; Total 694 gives 194; Total 544 gives 44, raised to 100, so the pages get
    // 444.
    const int Picture = qBound(Least, Total - apcMain->sizeHint().width(), qMax(Least, FFrame->sizeHint().width()));
    Splitter1->setSizes({Total - Picture, Picture});
}

void TfmProduct::HideFrame(IcvProduct*)
{
    // The frame shown is hidden even when the device has gone and no longer
    // tells its product ID: a stale picture must not stay beside the next.
    TmcHIDProductFrame* Frame = FFrame;
    // Cleared before the early return, so FFrame never points at a frame that is no longer
    // mounted.
    FFrame = nullptr;
    pnBootloader->hide();
    if (!Frame) return;
    // Unhooked first, so nothing the frame does while being taken down reaches
    // ProductObjectSelect.
    Frame->OnObjectSelect = nullptr;
    Frame->hide();
    // Taking the parent away removes the frame from pnPicture without deleting it.
    Frame->setParent(nullptr);
    Frame->SetHotspotsEnabled(false);
    if (THotSpotImage* Picture = Frame->Picture()) Picture->ClearSelection();
}

void TfmProduct::ProductObjectSelect(TmcHIDProductFrame*, TObjectType AObjectType, int AObjectIndex,
                                     bool Selected, const QString& Hint)
{
    // The editor is null once the destructor has deleted it.
    if (!FActionEditor) return;
    if (Selected) {
        // The editor lists the chosen part's actions with the hot spot's hint; the posted page
        // switch runs after this call returns.
        FActionEditor->ShowActions(AObjectType, AObjectIndex, Hint);
        // Turn the page once the click has been handled.
        QMetaObject::invokeMethod(this, &TfmProduct::WMGotoActionsPage, Qt::QueuedConnection);
    } else {
        // Deselecting empties the editor: no object type and index -1.
        FActionEditor->ShowActions(ot_none, -1, QString());
    }
}

void TfmProduct::WMGotoActionsPage()
{
    apcMain->setCurrentWidget(atsConfiguration);
}

void TfmProduct::PerformButtonClick(int BtnIndex)
{
    // Without a shown frame a button press does nothing; the index is passed on unchanged.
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
    // The editor is asked first; if it cancels, the properties panel is never asked.
    if (FActionEditor && !FActionEditor->ConfirmCloseProfile()) return false;
    return !FProductProps || FProductProps->ConfirmDiscardProperties();
}
