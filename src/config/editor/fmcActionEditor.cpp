/*
 * Edits the action table of one device. A tool bar picks and manages profile files kept per vendor
 * and product ID, a list shows the actions of one device object, and below a splitter the selected
 * action is edited on a page matching its type, or the help panel shows. All rows and pages work
 * on the one collection FActions: a row holds only its action's UID, while profiles, device loads
 * and device stores always handle the full table of every object. SetProduct must come first to
 * fill the profiles and load one; ShowActions then picks the object whose actions are listed. Each
 * edit sets FModified; saving or loading a profile, SetProduct and RestoreProfile clear it, and
 * storing to the device leaves it set. UpdateActions is registered to run when the application is
 * idle and enables the buttons from that flag and the selection.
 */
#include "editor/fmcActionEditor.h"

#include <QComboBox>
#include <memory>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QLabel>
#include <QRegularExpression>
#include <QSplitter>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "device/umcUtils.h"
#include "editor/fmcActionDSP.h"
#include "editor/fmcActionJoystick.h"
#include "editor/fmcActionKeyboard.h"
#include "editor/fmcActionLed.h"
#include "editor/fmcActionMacro.h"
#include "editor/fmcActionMouse.h"
#include "editor/fmcActionNone.h"
#include "editor/fmcActionString.h"
#include "editor/fmcActionVolume.h"
#include "editor/fmcActionWildCard.h"
#include "help/fmcHelp.h"
#include "editor/fmcNewAction.h"
#include "editor/umcDeviceTransfer.h"
#include "shell/umcColors.h"
#include "shell/umcFormUtils.h"
#include "shell/umcIdle.h"
#include "editor/umcInputQuery.h"
#include "shell/umcMessages.h"

namespace {

// Column 0 of each row keeps its action's UID under this role, so rows find their action by lookup
// and not by position; the UID stays right after Exchange moves actions in the table.
constexpr int UIDRole = Qt::UserRole;

// Sets a flag for its lifetime, also when an error passes through.
class TFlagGuard {
public:
    // The old value is restored rather than false, so a nested guard leaves an outer guard's flag
    // set when it ends.
    explicit TFlagGuard(bool& Flag) : FFlag(Flag), FOld(Flag) { FFlag = true; }
    ~TFlagGuard() { FFlag = FOld; }

private:
    bool& FFlag;
    bool FOld;
};

// Text is set but not drawn, since the style is icon only; Hint serves as tool tip, status tip and
// accessible name.
QToolButton* ToolButton(const char* Name, const QString& Text, const QString& Hint,
                        QStyle::StandardPixmap Icon, QWidget* Parent)
{
    auto* Button = new QToolButton(Parent);
    Button->setObjectName(QLatin1String(Name));
    Button->setText(Text);
    Button->setToolTip(Hint);
    Button->setStatusTip(Hint);
    Button->setIcon(Parent->style()->standardIcon(Icon));
    Button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Only the icon shows: screen readers say what the tip says.
    Button->setAccessibleName(Hint);
    return Button;
}

// The profile tool bar never clips its buttons: it is as wide as all of
// them, and never narrower than it was designed.
class TProfileToolBar : public QToolBar {
public:
    using QToolBar::QToolBar;
    // Example: buttons needing 380 px give a minimum of 425; buttons needing 500 px give 500. The
    // height is the bar's own.
    QSize minimumSizeHint() const override
    {
        const QSize Hint = sizeHint();
        return QSize(qMax(425, Hint.width()), Hint.height());
    }
};

// The list's grid lines, in the palette's colours: the style draws the
// rows, selection included.
class TGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The style paints the cell first, then a line along its right and bottom edges; save and
    // restore keep the painter's pen for whatever draws next.
    void paint(QPainter* Painter, const QStyleOptionViewItem& Option, const QModelIndex& Index) const override
    {
        QStyledItemDelegate::paint(Painter, Option, Index);
        Painter->save();
        Painter->setPen(Option.palette.color(QPalette::Midlight));
        Painter->drawLine(Option.rect.topRight(), Option.rect.bottomRight());
        Painter->drawLine(Option.rect.bottomLeft(), Option.rect.bottomRight());
        Painter->restore();
    }
};

// The action list's box: its title follows the box's width (shortened when
// long), so it does not widen the box.
class TListBox : public QGroupBox {
public:
    using QGroupBox::QGroupBox;
    // QGroupBox's own hint counts the title's width; the plain widget hint counts only the layout,
    // so a long title cannot raise the minimum width.
    QSize minimumSizeHint() const override { return QWidget::minimumSizeHint(); }
};

// The largest room an action page needs, so that no page is squeezed when
// it shows below the list: measured once on a page of each kind.
QSize ActionPageRoom();

// The page class of an action type.
const QMetaObject* FrameClassOf(int ActionType)
{
    // Any type not listed, unknown values included, gets the empty page; at_Command actions use
    // the macro page.
    switch (ActionType) {
    case at_Keyboard:
        return &TfmActionKeyboard::staticMetaObject;
    case at_Mouse:
        return &TfmActionMouse::staticMetaObject;
    case at_Joystick:
        return &TfmActionJoystick::staticMetaObject;
    case at_String:
        return &TfmActionString::staticMetaObject;
    case at_LED:
        return &TfmActionLed::staticMetaObject;
    case at_Volume:
        return &TfmActionVolume::staticMetaObject;
    case at_Command:
        return &TfmActionMacro::staticMetaObject;
    case at_WildCard:
        return &TfmActionWildCard::staticMetaObject;
    case at_DSP:
        return &TfmActionDSP::staticMetaObject;
    default:
        return &TfmActionNone::staticMetaObject;
    }
}

// Must know every class FrameClassOf returns: a class it does not know gets the empty page, whose
// meta-object then never matches in ShowActionFrame, so the page would be rebuilt on every
// selection. The caller owns the parentless page.
TmcActionFrame* CreateFrame(const QMetaObject* Class)
{
    if (Class == &TfmActionKeyboard::staticMetaObject) return new TfmActionKeyboard;
    if (Class == &TfmActionMouse::staticMetaObject) return new TfmActionMouse;
    if (Class == &TfmActionJoystick::staticMetaObject) return new TfmActionJoystick;
    if (Class == &TfmActionString::staticMetaObject) return new TfmActionString;
    if (Class == &TfmActionLed::staticMetaObject) return new TfmActionLed;
    if (Class == &TfmActionVolume::staticMetaObject) return new TfmActionVolume;
    if (Class == &TfmActionMacro::staticMetaObject) return new TfmActionMacro;
    if (Class == &TfmActionWildCard::staticMetaObject) return new TfmActionWildCard;
    if (Class == &TfmActionDSP::staticMetaObject) return new TfmActionDSP;
    return new TfmActionNone;
}

QSize ActionPageRoom()
{
    // Computed on the first call only and kept for the process. Sizes combine per dimension: pages
    // of 300x200 and 250x260 give 300x260. Each page is built without a parent and deleted by the
    // unique_ptr after measuring.
    static const QSize Room = [] {
        QSize Largest;
        for (const QMetaObject* Class :
             {&TfmActionKeyboard::staticMetaObject, &TfmActionMouse::staticMetaObject,
              &TfmActionJoystick::staticMetaObject, &TfmActionString::staticMetaObject,
              &TfmActionLed::staticMetaObject, &TfmActionVolume::staticMetaObject,
              &TfmActionMacro::staticMetaObject, &TfmActionWildCard::staticMetaObject,
              &TfmActionDSP::staticMetaObject, &TfmActionNone::staticMetaObject}) {
            std::unique_ptr<TmcActionFrame> Page(CreateFrame(Class));
            Largest = Largest.expandedTo(Page->minimumSizeHint());
        }
        return Largest;
    }();
    return Room;
}

} // namespace

TfmActionEditor::TfmActionEditor(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("fmActionEditor"));
    setWindowTitle(QStringLiteral("Device Actions"));
    // The one collection behind the list, the pages and the profile files; the list only filters
    // it.
    FActions = TcvActions::Create();

    // The profile toolbar.
    toolbarProfile = new TProfileToolBar(this);
    toolbarProfile->setObjectName(QStringLiteral("toolbarProfile"));
    lbProfile = new QLabel(QStringLiteral(" Profile:"), toolbarProfile);
    lbProfile->setObjectName(QStringLiteral("lbProfile"));
    cbProfiles = new QComboBox(toolbarProfile);
    cbProfiles->setObjectName(QStringLiteral("cbProfiles"));
    // Wide enough for 16 characters, whatever the profile names are.
    cbProfiles->setMinimumContentsLength(16);
    cbProfiles->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lbProfile->setBuddy(cbProfiles);
    btNewProfile = ToolButton("btNewProfile", QStringLiteral("New"), QStringLiteral("Create new profile"),
                              QStyle::SP_FileIcon, toolbarProfile);
    btSaveProfile =
        ToolButton("btSaveProfile", QStringLiteral("Save"), QStringLiteral("Save current profile"),
                   QStyle::SP_DialogSaveButton, toolbarProfile);
    btDiscardChanges =
        ToolButton("btDiscardChanges", QStringLiteral("Discard"), QStringLiteral("Discard changes"),
                   QStyle::SP_BrowserReload, toolbarProfile);
    btDeleteProfile =
        ToolButton("btDeleteProfile", QStringLiteral("Delete"), QStringLiteral("Delete current profile"),
                   QStyle::SP_TrashIcon, toolbarProfile);
    btLoadFromDevice =
        ToolButton("btLoadFromDevice", QStringLiteral("Load"), QStringLiteral("Load actions from device"),
                   QStyle::SP_ArrowDown, toolbarProfile);
    btSaveToDevice = ToolButton("btSaveToDevice", QStringLiteral("Store"),
                                QStringLiteral("Save actions to device"), QStyle::SP_ArrowUp, toolbarProfile);
    toolbarProfile->addWidget(lbProfile);
    toolbarProfile->addWidget(cbProfiles);
    toolbarProfile->addSeparator();
    // Profile file buttons first; after a separator, the two device transfer buttons.
    for (QToolButton* B : {btNewProfile, btSaveProfile, btDiscardChanges, btDeleteProfile})
        toolbarProfile->addWidget(B);
    toolbarProfile->addSeparator();
    toolbarProfile->addWidget(btLoadFromDevice);
    toolbarProfile->addWidget(btSaveToDevice);

    // The action list with its tool panel.
    gbActions = new TListBox(QStringLiteral("Action List"), this);
    gbActions->setObjectName(QStringLiteral("gbActions"));
    lvActions = new QTreeWidget(gbActions);
    lvActions->setObjectName(QStringLiteral("lvActions"));
    // A flat list of three read-only columns with one selected row at most; 80 px is also the
    // floor FitColumns keeps.
    lvActions->setColumnCount(3);
    lvActions->setHeaderLabels({QStringLiteral("Event"), QStringLiteral("Action"), QStringLiteral("Detail")});
    lvActions->setRootIsDecorated(false);
    lvActions->setItemsExpandable(false);
    lvActions->setUniformRowHeights(true);
    lvActions->setSelectionMode(QAbstractItemView::SingleSelection);
    lvActions->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvActions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvActions->setAllColumnsShowFocus(true);
    lvActions->setColumnWidth(0, 80);
    lvActions->setColumnWidth(1, 80);
    lvActions->header()->setStretchLastSection(true);
    // The delegate is parented to the list, which deletes it.
    lvActions->setItemDelegate(new TGridDelegate(lvActions));
    KeepSelectionReadable(lvActions);
    pnTools = new QWidget(gbActions);
    pnTools->setObjectName(QStringLiteral("pnTools"));
    btAddAction = ToolButton("btAddAction", QStringLiteral("Add"), QStringLiteral("Add new action"),
                             QStyle::SP_FileDialogNewFolder, pnTools);
    btDeleteAction =
        ToolButton("btDeleteAction", QStringLiteral("Remove"), QStringLiteral("Remove selected action"),
                   QStyle::SP_DialogDiscardButton, pnTools);
    btActionUp = ToolButton("btActionUp", QStringLiteral("Up"), QStringLiteral("Move action up"),
                            QStyle::SP_ArrowUp, pnTools);
    btActionDown = ToolButton("btActionDown", QStringLiteral("Down"), QStringLiteral("Move action down"),
                              QStyle::SP_ArrowDown, pnTools);
    auto* Tools = new QVBoxLayout(pnTools);
    Tools->setContentsMargins(0, 0, 0, 0);
    for (QToolButton* B : {btAddAction, btDeleteAction, btActionUp, btActionDown})
        Tools->addWidget(B);
    // The stretch keeps the four buttons at the top of the panel.
    Tools->addStretch(1);
    auto* ListLayout = new QHBoxLayout(gbActions);
    ListLayout->addWidget(lvActions, 1);
    ListLayout->addWidget(pnTools);

    // Below the splitter: the action page, or the help panel when none shows.
    pnAction = new QWidget(this);
    pnAction->setObjectName(QStringLiteral("pnAction"));
    // The page area can never get smaller than the largest page needs; with non-collapsible
    // children below, the splitter cannot hide either pane.
    pnAction->setMinimumSize(ActionPageRoom());
    spActions = new QSplitter(Qt::Vertical, this);
    spActions->setObjectName(QStringLiteral("spActions"));
    spActions->addWidget(gbActions);
    spActions->addWidget(pnAction);
    // When the window grows, the page area gets two parts of the gain for each part the list gets.
    spActions->setStretchFactor(0, 1);
    spActions->setStretchFactor(1, 2);
    spActions->setChildrenCollapsible(false);

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->addWidget(toolbarProfile);
    Layout->addWidget(spActions, 1);

    // The help panel shares pnAction with the action page; ShowActionFrame hides it, and
    // UpdateActions shows it again whenever a profile is loaded but no page is shown.
    FHelpForm = TfmHelp::PlugIn(this, alNone);
    FillParent(FHelpForm, pnAction);

    // Resizing or showing the box re-fits its title; see eventFilter.
    gbActions->installEventFilter(this);
    connect(lvActions, &QTreeWidget::itemSelectionChanged, this, &TfmActionEditor::lvActionsChange);
    // activated is emitted only for the user's choice, not for setCurrentIndex, so SelectProfile
    // and cbProfilesChange do not re-enter cbProfilesChange.
    connect(cbProfiles, &QComboBox::activated, this, &TfmActionEditor::cbProfilesChange);
    connect(btAddAction, &QToolButton::clicked, this, &TfmActionEditor::btAddActionClick);
    connect(btDeleteAction, &QToolButton::clicked, this, &TfmActionEditor::btDeleteActionClick);
    connect(btActionUp, &QToolButton::clicked, this, &TfmActionEditor::btActionUpClick);
    connect(btActionDown, &QToolButton::clicked, this, &TfmActionEditor::btActionDownClick);
    connect(btNewProfile, &QToolButton::clicked, this, &TfmActionEditor::btNewProfileClick);
    connect(btSaveProfile, &QToolButton::clicked, this, &TfmActionEditor::btSaveProfileClick);
    connect(btDiscardChanges, &QToolButton::clicked, this, &TfmActionEditor::btDiscardChangesClick);
    connect(btDeleteProfile, &QToolButton::clicked, this, &TfmActionEditor::btDeleteProfileClick);
    connect(btLoadFromDevice, &QToolButton::clicked, this, &TfmActionEditor::btLoadFromDeviceClick);
    connect(btSaveToDevice, &QToolButton::clicked, this, &TfmActionEditor::btSaveToDeviceClick);

    // Button states are recomputed on idle, so handlers need not update them after each change.
    OnApplicationIdle(this, [this] { UpdateActions(); });
    // Starts with no object: an empty list, and the help panel once a profile exists.
    ShowActions(ot_none, -1, QString());
    UpdateActions();
}

TfmActionEditor::~TfmActionEditor()
{
    // A page taken off its parent is no child any more.
    delete FActionFrame.data();
}

// Sizes the splitter once, on the first show, when its height is known. Example: 600 px give 200
// to the list and 400 to the page; a height below 300 is taken as 300, giving 100 and 200.
void TfmActionEditor::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (FSplitterPlaced) return;
    // A third for the list, the rest for the action page and its help; the
    // user's own split is kept from then on.
    FSplitterPlaced = true;
    const int Height = qMax(spActions->height(), 300);
    spActions->setSizes({Height / 3, Height - Height / 3});
}

// ---------------------------------------------------------------- product view

void TfmActionEditor::SetProduct(IcvProduct* Product)
{
    // A device in bootloader mode counts as no device: FProduct stays empty, so the profile, list
    // and device buttons stay off. Unsaved changes are dropped here without a prompt;
    // ConfirmCloseProfile is the call that asks.
    FProduct = tvxcom::ComPtr<IcvProduct>(Product);
    if (cv::IsValid(Product) &&
        cv::GetBool(Product, &IcvProduct::get_IsBootloader, "IcvProduct.IsBootloader"))
        FProduct.reset();
    OleCheck(FActions->Clear(), "IcvActions.Clear");
    FModified = false;
    FillProfilesCombo();
    SelectLastUsedProfile();
    ShowActions(ot_none, -1, QString());
}

// Sets the listed object and its hint, then rebuilds the list, keeping the selected row's action
// selected when it is still listed.
void TfmActionEditor::ShowActions(TObjectType ObjectType, int ObjectIndex, const QString& Hint)
{
    FCurrentObj = ObjectType;
    FCurrentIdx = ObjectIndex;
    FHint = Hint;
    RefreshActionList();
}

// True when nothing was modified, or when the user chose Yes (the profile is then saved) or No
// (changes dropped); Cancel, the default, gives false and the caller keeps the current profile.
bool TfmActionEditor::ConfirmCloseProfile()
{
    if (!FModified) return true;
    switch (ConfirmCancel(
        QStringLiteral("Profile \"%1\" has been modified. Do you want to save changes?").arg(FCurrentProfile),
        OwnerForm(), mrCancel)) {
    case mrYes:
        SaveCurrentProfile();
        return true;
    case mrNo:
        return true;
    default:
        return false;
    }
}

// Does nothing without a device or without the user's confirmation. The device returns a new
// product object that replaces FProduct; the modified flag is cleared and the list rebuilt from
// FActions.
void TfmActionEditor::RestoreProfile()
{
    if (!FProduct) return;
    if (!Confirm(QStringLiteral("Are you sure you want to restore profile \"%1\" to factory settings?")
                     .arg(FCurrentProfile),
                 OwnerForm()))
        return;
    tvxcom::ComPtr<IcvProduct> Restored;
    {
        // The device link waits for the device on this thread and keeps the
        // windows painted with its progress window meanwhile.
        TBusyCursor Busy;
        // The busy cursor ends with this scope, before the product is replaced.
        OleCheck(FProduct->RestoreFactoryActions(Restored.put()), "IcvProduct.RestoreFactoryActions");
    }
    FProduct = Restored;
    FModified = false;
    RefreshActionList();
}

// ---------------------------------------------------------------- action list

tvxcom::ComPtr<IcvAction> TfmActionEditor::ActionFromItem(QTreeWidgetItem* Row) const
{
    // Null for no row or a row without a UID; the lookup may also come back empty when the action
    // has since left FActions.
    if (!Row) return {};
    const QVariant Data = Row->data(0, UIDRole);
    if (!Data.isValid()) return {};
    return cv::FindByUID(FActions.get(), Data.value<LONG>());
}

// The row is appended to the list and filled from its action straight away.
QTreeWidgetItem* TfmActionEditor::AddActionItem(IcvAction* Action)
{
    auto* Row = new QTreeWidgetItem(lvActions);
    Row->setData(0, UIDRole, QVariant::fromValue<LONG>(cv::UID(Action)));
    UpdateListItem(Row);
    return Row;
}

// A row whose action is gone keeps the texts it had; others take the event, action and detail
// texts of their action.
void TfmActionEditor::UpdateListItem(QTreeWidgetItem* Row)
{
    if (!Row) return;
    tvxcom::ComPtr<IcvAction> Action = ActionFromItem(Row);
    if (!cv::IsValid(Action.get())) return; // keeps its old texts
    Row->setText(0, cv::GetStr(Action.get(), &IcvAction::get_EventDesc, "IcvAction.EventDesc"));
    Row->setText(1, cv::GetStr(Action.get(), &IcvAction::get_ActionDesc, "IcvAction.ActionDesc"));
    Row->setText(2, cv::GetStr(Action.get(), &IcvAction::get_ActionDetail, "IcvAction.ActionDetail"));
}

// Single selection, so the first selected item is the only one, or null.
QTreeWidgetItem* TfmActionEditor::SelectedRow() const
{
    const QList<QTreeWidgetItem*> Selected = lvActions->selectedItems();
    return Selected.isEmpty() ? nullptr : Selected.first();
}

// Keep is the UID to select after the rebuild: the given action's, else the selected row's, else
// 0. Example: after an add the new action is passed, so its row becomes selected.
void TfmActionEditor::RefreshActionList(IcvAction* Action)
{
    LONG Keep = 0;
    if (cv::IsValid(Action))
        Keep = cv::UID(Action);
    else if (QTreeWidgetItem* Row = SelectedRow())
        Keep = Row->data(0, UIDRole).value<LONG>();
    RefreshList(Keep);
}

// Rebuilds every row. The guard makes the selection signals raised by clear and setCurrentItem
// skip lvActionsChange during the build, and painting is off so rows are not drawn one by one.
// Without a device the list stays empty. SelectUID 0 never matches, so nothing is selected then.
void TfmActionEditor::RefreshList(LONG SelectUID)
{
    QTreeWidgetItem* Selected = nullptr;
    {
        TFlagGuard Changing(FActionListChanging);
        lvActions->setUpdatesEnabled(false);
        lvActions->clear();
        if (FProduct) {
            const LONG N = cv::Count(FActions.get());
            for (LONG I = 0; I < N; ++I) {
                tvxcom::ComPtr<IcvAction> Action = cv::Item(FActions.get(), I);
                if (!Action) continue;
                // Only actions of the current object type and index are listed; all others stay in
                // FActions untouched.
                if (int(cv::Get(Action.get(), &IcvAction::get_ObjectType, "IcvAction.ObjectType")) !=
                        int(FCurrentObj) ||
                    cv::Get(Action.get(), &IcvAction::get_ObjectIndex, "IcvAction.ObjectIndex") !=
                        FCurrentIdx)
                    continue;
                QTreeWidgetItem* Row = AddActionItem(Action.get());
                if (SelectUID != 0 && cv::UID(Action.get()) == SelectUID) Selected = Row;
            }
        }
        if (Selected) lvActions->setCurrentItem(Selected);
        lvActions->setUpdatesEnabled(true);
    }
    // Scrolled only after painting is back on and the guard has ended.
    if (Selected) lvActions->scrollToItem(Selected);
    FitColumns();
    // The ampersand marks the mnemonic letter; the hint is used only when an object is set.
    FActionsCaption = !FHint.isEmpty() && FCurrentObj != ot_none ? QStringLiteral("&Actions for ") + FHint
                                                                 : QStringLiteral("&Action List");
    ShowActionsCaption();
    // The page follows the selection made here.
    lvActionsChange();
}

// Column 2 is the stretched last section, so it fills whatever width the first two leave.
void TfmActionEditor::FitColumns()
{
    // The event and action columns as wide as their texts, at least as
    // designed; the detail column takes the rest.
    for (int Column = 0; Column < 2; ++Column) {
        lvActions->resizeColumnToContents(Column);
        if (lvActions->columnWidth(Column) < 80) lvActions->setColumnWidth(Column, 80);
    }
}

void TfmActionEditor::ShowActionsCaption()
{
    // A hint may hold a line break and be longer than the box is wide: the
    // title shows one line, shortened; the whole hint is its tool tip.
    QString Caption = FActionsCaption;
    Caption.replace(QLatin1String("\r\n"), QLatin1String(" "));
    Caption.replace(u'\n', u' ');
    Caption = Caption.simplified();
    // Only a shown box has its final width; before that the title is set whole and a later Show
    // event shortens it.
    if (gbActions->testAttribute(Qt::WA_WState_Visible)) {
        // Example: a 300 px box with an average character of 7 px leaves 300 - 28 - 8 = 264 px for
        // the title. The text is measured without the ampersand, which is not drawn.
        const int Room = gbActions->width() - 4 * gbActions->fontMetrics().averageCharWidth() - 8;
        const QFontMetrics Metrics = gbActions->fontMetrics();
        if (Metrics.horizontalAdvance(QString(Caption).remove(u'&')) > Room)
            Caption = Metrics.elidedText(Caption, Qt::ElideRight, Room);
    }
    gbActions->setTitle(Caption);
    // The tool tip is set only when the title differs from the caption: shortened, or a hint with
    // a line break, since the break was turned into a space.
    gbActions->setToolTip(Caption == FActionsCaption ? QString() : QString(FHint).replace(QLatin1String("\r\n"), QLatin1String("\n")));
}

// Passes every event on; the filter only re-fits the list box's title when the box is resized or
// shown.
bool TfmActionEditor::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == gbActions && (Event->type() == QEvent::Resize || Event->type() == QEvent::Show))
        ShowActionsCaption();
    return QWidget::eventFilter(Watched, Event);
}

void TfmActionEditor::lvActionsChange()
{
    // Skipped during RefreshList, which calls this itself when done, and while a previous call is
    // still setting up a page.
    if (FActionListChanging) return;
    TFlagGuard Changing(FActionListChanging);
    tvxcom::ComPtr<IcvAction> Action = ActionFromItem(SelectedRow());
    if (cv::IsValid(Action.get()))
        ShowActionFrame(Action.get());
    else
        HideActionFrame();
}

// Reuses the current page when it has the class the action's type needs; otherwise the page is
// deleted and one of the new class made. OnModified is hooked once, when a page is created.
// ActionFrameVisible counts the page as shown only while pnAction is its parent.
void TfmActionEditor::ShowActionFrame(IcvAction* Action)
{
    const QMetaObject* Class =
        FrameClassOf(cv::Get(Action, &IcvAction::get_ActionType, "IcvAction.ActionType"));
    if (FActionFrame && FActionFrame->metaObject() != Class) {
        delete FActionFrame.data();
        FActionFrame = nullptr;
    }
    if (!FActionFrame) {
        FActionFrame = CreateFrame(Class);
        FActionFrame->OnModified = [this](TmcActionFrame* Frame) { FrameModified(Frame); };
    }
    MergeForm(FActionFrame, pnAction);
    // The page is given the action only after it is placed, so it is filled as part of pnAction.
    FActionFrame->SetDeviceAction(FProduct.get(), Action);
    FHelpForm->hide();
}

// The page is not deleted: the editor keeps owning it, and the destructor frees it. With it
// detached, ActionFrameVisible turns false and the next idle update shows the help panel.
void TfmActionEditor::HideActionFrame()
{
    if (!FActionFrame) return;
    // Kept for the next action of its kind.
    FActionFrame->hide();
    FActionFrame->setParent(nullptr);
}

TmcActionFrame* TfmActionEditor::ActionFrame() const
{
    return FActionFrame;
}

// All three must hold: a page exists, pnAction is its parent and it is not hidden.
bool TfmActionEditor::ActionFrameVisible() const
{
    return FActionFrame && FActionFrame->parentWidget() == pnAction && !FActionFrame->isHidden();
}

// An edit on the page can change the row's texts, so the selected row is re-read from its action.
void TfmActionEditor::FrameModified(TmcActionFrame*)
{
    FModified = true;
    UpdateListItem(SelectedRow());
}

void TfmActionEditor::btAddActionClick()
{
    // Needs a device, a loaded profile and an object to add to.
    if (!FProduct || !HasProfile() || FCurrentObj == ot_none) return;
    const LONG Max = cv::Get(FProduct.get(), &IcvProduct::get_MaxActionCount, "IcvProduct.MaxActionCount");
    // The limit counts the whole table, not only this object's actions. Example: with a maximum of
    // 64 and 64 actions in the table, adding is refused.
    if (cv::Get(FActions.get(), &IcvActions::get_DeviceActionCount, "IcvActions.DeviceActionCount") >= Max) {
        ShowWarning(QStringLiteral("Cannot insert new action. Maximum limit: %1 items.").arg(Max),
                    OwnerForm());
        return;
    }
    tvxcom::ComPtr<IcvAction> Action;
    // The action is added to FActions before the dialog, which edits it in place; it must be
    // removed again when the dialog is cancelled or fails.
    OleCheck(FActions->Add(CVOBJECTTYPE(FCurrentObj), Action.put()), "IcvActions.Add");
    bool Accepted = false;
    try {
        OleCheck(Action->put_ObjectIndex(FCurrentIdx), "IcvAction.ObjectIndex");
        TfmNewAction Dialog(OwnerForm());
        Dialog.SetDevAction(Action.get());
        Accepted = Dialog.Execute() == QDialog::Accepted;
    } catch (...) {
        // The result is not checked here, so a failing delete cannot replace the error being
        // rethrown.
        Action->Delete();
        throw;
    }
    if (!Accepted) {
        OleCheck(Action->Delete(), "IcvAction.Delete");
        return;
    }
    FModified = true;
    RefreshActionList(Action.get());
}

void TfmActionEditor::btDeleteActionClick()
{
    // Nothing happens without a selected row or without the user's confirmation.
    QTreeWidgetItem* Row = SelectedRow();
    if (!Row) return;
    if (!Confirm(QStringLiteral("Remove selected action?"), OwnerForm())) return;
    // The row above when the last row goes, else the one below.
    const int Position = lvActions->indexOfTopLevelItem(Row);
    const int Last = lvActions->topLevelItemCount() - 1;
    // Example: with three rows, deleting row 2 selects row 1 and deleting row 0 selects row 1; a
    // single row gives index -1, no item, NextUID 0, and nothing is selected.
    QTreeWidgetItem* Next = lvActions->topLevelItem(Position == Last ? Position - 1 : Position + 1);
    const LONG NextUID = Next ? Next->data(0, UIDRole).value<LONG>() : 0;
    if (tvxcom::ComPtr<IcvAction> Action = ActionFromItem(Row))
        OleCheck(Action->Delete(), "IcvAction.Delete");
    FModified = true;
    RefreshList(NextUID);
}

// Step is -1 for up and +1 for down; at either end of the list there is no neighbour and nothing
// changes.
void TfmActionEditor::MoveSelected(int Step)
{
    QTreeWidgetItem* Row = SelectedRow();
    if (!Row) return;
    QTreeWidgetItem* Other = lvActions->topLevelItem(lvActions->indexOfTopLevelItem(Row) + Step);
    if (!Other) return;
    tvxcom::ComPtr<IcvAction> Moved = ActionFromItem(Row);
    tvxcom::ComPtr<IcvAction> Swapped = ActionFromItem(Other);
    if (!Moved || !Swapped) return;
    // The two positions are swapped in the whole list, whatever lies between.
    OleCheck(FActions->Exchange(cv::Get(Moved.get(), &IcvAction::get_Index, "IcvAction.Index"),
                                cv::Get(Swapped.get(), &IcvAction::get_Index, "IcvAction.Index")),
             "IcvActions.Exchange");
    FModified = true;
    // The moved action is passed so it stays selected in its new place.
    RefreshActionList(Moved.get());
}

void TfmActionEditor::btActionUpClick()
{
    MoveSelected(-1);
}

void TfmActionEditor::btActionDownClick()
{
    MoveSelected(+1);
}

void TfmActionEditor::UpdateActions()
{
    QTreeWidgetItem* Row = SelectedRow();
    const int Position = Row ? lvActions->indexOfTopLevelItem(Row) : -1;
    // Up is off on the first row and Down on the last; without a row Position is -1 and both are
    // off.
    btActionUp->setEnabled(Row && Position > 0);
    btActionDown->setEnabled(Row && Position < lvActions->topLevelItemCount() - 1);
    btDeleteAction->setEnabled(Row != nullptr);
    btAddAction->setEnabled(HasProfile() && FCurrentObj != ot_none);
    FHelpForm->setVisible(HasProfile() && !ActionFrameVisible());

    cbProfiles->setEnabled(cbProfiles->count() > 0);
    btSaveProfile->setEnabled(HasProfile() && FModified);
    btDiscardChanges->setEnabled(HasProfile() && FModified);
    btNewProfile->setEnabled(HasProfile());
    btLoadFromDevice->setEnabled(HasProfile());
    btSaveToDevice->setEnabled(HasProfile());
    // The default profile can never be deleted from here.
    btDeleteProfile->setEnabled(HasProfile() && FCurrentProfile != QLatin1String(SDefaultProfileName));
}

// ---------------------------------------------------------------- profiles

QString TfmActionEditor::ProfilesFolder() const
{
    return QString::fromStdString(GetMCProfilesFolder(true));
}

// Four upper-case hex digits each for vendor and product. Example: vendor 0x1234 and product 0xAB
// give "123400AB"; without a device both are 0, giving "00000000".
QString TfmActionEditor::ProfileFilePrefix() const
{
    return QString::asprintf("%04X%04X", unsigned(VendorID()), unsigned(ProductID()));
}

// Folder, prefix, name and extension joined with nothing between; e.g. name "Game" on the device
// above gives the folder followed by "123400ABGame" and the extension.
QString TfmActionEditor::ProfileFileName(const QString& Name) const
{
    return ProfilesFolder() + ProfileFilePrefix() + Name + QLatin1String(SProfileFileExt);
}

void TfmActionEditor::GetProfileNames(QStringList& List) const
{
    List.clear();
    const QString Prefix = ProfileFilePrefix();
    QDir Folder(ProfilesFolder());
    // Hidden and system entries and folders are left out; sorted as the
    // user sees file lists, letter case ignored.
    const QFileInfoList Files =
        Folder.entryInfoList({Prefix + QLatin1Char('*') + QLatin1String(SProfileFileExt)},
                             QDir::Files | QDir::CaseSensitive, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& File : Files) {
        // Strips the extension, then the prefix: "123400ABGame" plus extension gives "Game". A
        // file named only prefix and extension gives an empty name and is skipped.
        const QString Name = File.fileName().chopped(int(qstrlen(SProfileFileExt))).mid(Prefix.size());
        if (!Name.isEmpty()) List << Name;
    }
}

// Without a valid device the box stays empty; a device with no profile yet first gets its default
// profile from PrepareProfiles.
void TfmActionEditor::FillProfilesCombo()
{
    cbProfiles->clear();
    if (!cv::IsValid(FProduct.get())) return;
    QStringList Names;
    GetProfileNames(Names);
    if (Names.isEmpty()) {
        PrepareProfiles();
        GetProfileNames(Names);
    }
    cbProfiles->addItems(Names);
}

// Returns at once when any profile exists. Otherwise the device's table is read, loaded into
// FActions and saved as the default profile, so FActions is replaced as a side effect.
void TfmActionEditor::PrepareProfiles()
{
    QStringList Names;
    GetProfileNames(Names);
    if (!Names.isEmpty()) return;
    // A model seen for the first time: its own table becomes "Default".
    tvxcom::Variant Data;
    IcvProduct* Device = FProduct.get();
    RunDeviceTransfer(
        [&] { OleCheck(Device->GetDeviceActionsData(&Data), "IcvProduct.GetDeviceActionsData"); });
    OleCheck(FActions->SetRawData(Data), "IcvActions.SetRawData");
    OleCheck(FActions->SaveToFile(cv::ToBstr(ProfileFileName(QLatin1String(SDefaultProfileName))).get()),
             "IcvActions.SaveToFile");
}

// The name is cleared first, so it stays empty without a device or when no profile can be found.
// Fallbacks in order: Name, the last profile used for this vendor and product, the default
// profile, the first entry; with none, FActions is emptied. Matches ignore letter case.
void TfmActionEditor::SelectProfile(const QString& Name)
{
    FCurrentProfile.clear();
    if (!FProduct) return;
    auto Find = [this](const QString& Text) {
        return Text.isEmpty() ? -1 : cbProfiles->findText(Text, Qt::MatchFixedString);
    };
    int Index = Find(Name);
    if (Index < 0)
        Index = Find(QString::fromStdString(MCRegistry().GetLastUsedProfile(VendorID(), ProductID())));
    if (Index < 0) Index = Find(QLatin1String(SDefaultProfileName));
    if (Index < 0 && cbProfiles->count() > 0) Index = 0;
    if (Index < 0) {
        OleCheck(FActions->Clear(), "IcvActions.Clear");
    } else {
        cbProfiles->setCurrentIndex(Index);
        LoadProfile(cbProfiles->itemText(Index));
    }
    // Rebuilds the list for the same object from the table just loaded.
    ShowActions(FCurrentObj, FCurrentIdx, FHint);
}

// Loads the file into FActions, then makes the name current, records it as the last one used for
// this vendor and product, and clears the modified flag.
void TfmActionEditor::LoadProfile(const QString& Name)
{
    LoadActionsFromProfile(Name);
    FCurrentProfile = Name;
    MCRegistry().SetLastUsedProfile(VendorID(), ProductID(), Name.toStdString());
    FModified = false;
}

void TfmActionEditor::LoadActionsFromProfile(const QString& Name)
{
    const QString FileName = ProfileFileName(Name);
    // A missing file is reported in a message box and leaves FActions as it was; no error is
    // raised.
    if (!QFileInfo::exists(FileName)) {
        MessageDlg(QStringLiteral("File not found: \"%1\"").arg(FileName), TMsgDlgType::mtError,
                   TMsgDlgButtons::mbOK, OwnerForm());
        return;
    }
    OleCheck(FActions->LoadFromFile(cv::ToBstr(FileName).get()), "IcvActions.LoadFromFile");
}

// Writes the whole table, every object's actions, and clears the modified flag.
void TfmActionEditor::SaveToProfile(const QString& Name)
{
    OleCheck(FActions->SaveToFile(cv::ToBstr(ProfileFileName(Name)).get()), "IcvActions.SaveToFile");
    FModified = false;
}

// A letter or underscore, then letters, digits or underscores: "Game_2" passes, "2Game", "My Game"
// and an empty name fail. The expression is built once.
bool TfmActionEditor::IsValidProfileName(const QString& Name)
{
    static const QRegularExpression Ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return Ident.match(Name).hasMatch();
}

void TfmActionEditor::cbProfilesChange(int Index)
{
    // No entry chosen: SelectProfile runs its fallbacks.
    if (Index < 0) {
        SelectProfile(QString());
        return;
    }
    const QString Chosen = cbProfiles->itemText(Index);
    if (Chosen == FCurrentProfile) return;
    // On Cancel the box returns to the current profile; an empty current name finds nothing, so
    // index -1 leaves no entry chosen.
    if (ConfirmCloseProfile())
        SelectProfile(Chosen);
    else
        cbProfiles->setCurrentIndex(
            cbProfiles->findText(FCurrentProfile, Qt::MatchFixedString | Qt::MatchCaseSensitive));
}

void TfmActionEditor::btNewProfileClick()
{
    if (!FProduct || DeviceIsBootloader()) return;
    auto Exists = [this](const QString& Name) {
        return cbProfiles->findText(Name, Qt::MatchFixedString) >= 0;
    };
    // The first free "ProfileN" is offered: with Profile1 and Profile2 present, Profile3.
    int Number = 1;
    while (Exists(QStringLiteral("Profile%1").arg(Number)))
        ++Number;
    QString Name = QStringLiteral("Profile%1").arg(Number);
    // Asks again until the name is valid and not taken, or the user cancels; names are compared
    // ignoring case, so "profile1" counts as taken when "Profile1" exists.
    for (;;) {
        if (!InputQuery(QStringLiteral("New Profile"), QStringLiteral("Select the name for the new profile"),
                        Name, OwnerForm()))
            return;
        if (!IsValidProfileName(Name)) {
            ShowWarning(QStringLiteral("Invalid profile name. Use only alphanumeric characters."),
                        OwnerForm());
            continue;
        }
        if (Exists(Name)) {
            ShowWarning(QStringLiteral("A profile with name \"%1\" already exists.").arg(Name), OwnerForm());
            continue;
        }
        break;
    }
    // A copy of the current state, unsaved changes included.
    SaveToProfile(Name);
    // Selecting the new name loads the file just written, so it becomes current and unmodified;
    // the old profile's file is left as it was.
    FillProfilesCombo();
    SelectProfile(Name);
}

void TfmActionEditor::btSaveProfileClick()
{
    if (!HasProfile()) return;
    SaveCurrentProfile();
}

// Asks only when there are changes, with No as the default; the profile file is read again and the
// list rebuilt.
void TfmActionEditor::btDiscardChangesClick()
{
    if (!HasProfile() || DeviceIsBootloader()) return;
    if (FModified &&
        !Confirm(QStringLiteral("Are you sure you want to discard current changes and reload profile?"),
                 OwnerForm(), mrNo))
        return;
    LoadProfile(FCurrentProfile);
    FModified = false;
    RefreshActionList();
}

// Always asks, with No as the default. A file that could not be removed is still listed after the
// refill.
void TfmActionEditor::btDeleteProfileClick()
{
    if (!HasProfile() || DeviceIsBootloader()) return;
    if (!Confirm(QStringLiteral("Are you sure you want to delete profile \"%1\"?").arg(FCurrentProfile),
                 OwnerForm(), mrNo))
        return;
    QFile::remove(ProfileFileName(FCurrentProfile)); // a failure is not reported
    FillProfilesCombo();
    SelectLastUsedProfile();
}

// Asks only when there are changes. The device's table replaces FActions only when it arrives as
// bytes; otherwise an error is shown and nothing changes.
void TfmActionEditor::btLoadFromDeviceClick()
{
    if (!FProduct || !HasProfile() || DeviceIsBootloader()) return;
    if (FModified &&
        !Confirm(
            QStringLiteral("Do you want to discard current configuration and load the settings from device?"),
            OwnerForm(), mrNo))
        return;
    tvxcom::Variant Data;
    IcvProduct* Device = FProduct.get();
    RunDeviceTransfer(
        [&] { OleCheck(Device->GetDeviceActionsData(&Data), "IcvProduct.GetDeviceActionsData"); });
    std::vector<uint8_t> Bytes;
    if (!tvxcom::BytesFromVariant(Data, Bytes)) {
        // A device that gave nothing (gone, or restarting) has no table to
        // show; the profile stays as it is.
        MessageDlg(QStringLiteral("Could not read the actions from the device."), TMsgDlgType::mtError,
                   TMsgDlgButtons::mbOK, OwnerForm());
        return;
    }
    cv::SetRawData(FActions.get(), Bytes);
    FModified = true; // the profile file is not written
    RefreshActionList();
}

void TfmActionEditor::btSaveToDeviceClick()
{
    // Needs a device out of bootloader mode and a loaded profile.
    if (!FProduct || !HasProfile() || DeviceIsBootloader()) return;
    const LONG Max = cv::Get(FProduct.get(), &IcvProduct::get_MaxActionCount, "IcvProduct.MaxActionCount");
    // Here a table of exactly the maximum may be stored, unlike adding: with a maximum of 64, 64
    // actions are stored and 65 refused.
    if (cv::Get(FActions.get(), &IcvActions::get_DeviceActionCount, "IcvActions.DeviceActionCount") > Max) {
        // A table the device cannot hold is never written.
        ShowWarning(QStringLiteral("Cannot save actions to device. Maximum limit: %1 items.").arg(Max),
                    OwnerForm());
        return;
    }
    tvxcom::Variant Data;
    // The whole table is sent. The modified flag is not cleared, since the profile file is not
    // written.
    OleCheck(FActions->GetRawData(&Data), "IcvActions.GetRawData");
    IcvProduct* Device = FProduct.get();
    RunDeviceTransfer(
        [&] { OleCheck(Device->SetDeviceActionsData(Data), "IcvProduct.SetDeviceActionsData"); });
    ShowMessage(QStringLiteral("Device updated."), OwnerForm());
}

// ---------------------------------------------------------------- helpers

bool TfmActionEditor::DeviceIsBootloader() const
{
    // False without a device.
    return FProduct && cv::GetBool(FProduct.get(), &IcvProduct::get_IsBootloader, "IcvProduct.IsBootloader");
}

uint16_t TfmActionEditor::VendorID() const
{
    // Zero without a device; otherwise the value is cut to 16 bits.
    return FProduct ? uint16_t(cv::Get(FProduct.get(), &IcvProduct::get_VendorID, "IcvProduct.VendorID")) : 0;
}

uint16_t TfmActionEditor::ProductID() const
{
    return FProduct ? uint16_t(cv::Get(FProduct.get(), &IcvProduct::get_ProductID, "IcvProduct.ProductID"))
                    : 0;
}

// Dialogs and messages are parented to the top-level window that holds the editor, not to the
// editor widget itself.
QWidget* TfmActionEditor::OwnerForm()
{
    return window();
}
