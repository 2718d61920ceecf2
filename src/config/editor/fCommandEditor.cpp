/*
 * A top-level window for editing the device command database. A grid of command names sits on the
 * left and the selected command's text, description, type, ID and window on the right, with
 * buttons to save or discard every change. The window owns a TCommandDB, loads it from disk when
 * built and writes it back only on Save or on a close prompt answered yes. UpdateCommandInfo fills
 * the controls from the current command, and UpdateControlToCommand or GridItemChanged copy edits
 * back and mark the database modified. The FLoading counter, raised while controls are filled,
 * keeps those handlers from taking programmatic changes for user edits.
 */
#include "editor/fCommandEditor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "shell/umcColors.h"
#include "shell/umcCommandEditorHook.h"
#include "editor/umcCommandStyler.h"
#include "shell/umcIdle.h"
#include "shell/umcMessages.h"

namespace {

// The single editor window lives in this static; QPointer goes null when the window is deleted, so
// fmCommandEditor makes a new one the next time it is called.
QPointer<TfmCommandEditor>& Instance()
{
    static QPointer<TfmCommandEditor> P;
    return P;
}

// Texts keep their lines apart with CR LF, as the database has always had them.
std::string FromEditor(const QString& Text)
{
    QString T = Text;
    // For example "a\nb" becomes "a\r\nb".
    T.replace(u'\n', QStringLiteral("\r\n"));
    return T.toStdString();
}

QString ToEditor(const std::string& Text)
{
    QString T = QString::fromStdString(Text);
    // CR LF is replaced before a lone CR, so "a\r\nb\rc" gives "a\nb\nc"; in the other order each
    // CR LF would become two line breaks.
    T.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    T.replace(u'\r', u'\n');
    return T;
}

// Keeps the counter raised for as long as the guard lives, also when an exception leaves the
// scope; a counter lets guards nest, as when setCurrentCell inside LoadCommandGrid runs
// UpdateCommandInfo with its own guard.
struct TLoading {
    int& Count;
    explicit TLoading(int& C) : Count(C) { ++Count; }
    ~TLoading() { --Count; }
};

} // namespace

TCommandGrid::TCommandGrid(QWidget* Parent) : QTableWidget(Parent)
{
    setObjectName(QStringLiteral("grCommandNames"));
    setColumnCount(1);
    setHorizontalHeaderLabels({QStringLiteral("Command Name")});
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->setVisible(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Any key typed on a row starts editing the name in place.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
}

// Commits an open name editor's text to its item and closes the editor, so buttons and closing see
// the typed name and do not lose it.
void TCommandGrid::CloseCellEditor()
{
    if (!Editing()) return;
    // The cell editor is the focused child of the viewport.
    QWidget* Editor = QApplication::focusWidget();
    // When focus is elsewhere, the last visible direct child of the viewport is taken as the
    // editor.
    if (!Editor || !viewport()->isAncestorOf(Editor)) {
        const QList<QWidget*> Children = viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        Editor = nullptr;
        for (QWidget* Child : Children)
            if (Child->isVisible()) Editor = Child;
    }
    if (!Editor) return;
    // Writing the text into the item fires itemChanged and so reaches GridItemChanged.
    commitData(Editor);
    closeEditor(Editor, QAbstractItemDelegate::NoHint);
}

TfmCommandEditor::TfmCommandEditor(QWidget* Parent) : QWidget(Parent, Qt::Window)
{
    setObjectName(QStringLiteral("fmCommandEditor"));
    setWindowTitle(QStringLiteral("Command Database"));
    // Closing this window does not quit the application, even when it is the last one open.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(720, 460);

    // Left: the command names.
    gbCommandNames = new QGroupBox(QStringLiteral("Command Names"));
    gbCommandNames->setObjectName(QStringLiteral("gbCommandNames"));
    grCommandNames = new TCommandGrid(gbCommandNames);
    KeepSelectionReadable(grCommandNames);
    btAddCommand = new QToolButton(gbCommandNames);
    btAddCommand->setObjectName(QStringLiteral("btAddCommand"));
    btAddCommand->setToolTip(QStringLiteral("Add new command"));
    btAddCommand->setAccessibleName(btAddCommand->toolTip());
    btAddCommand->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    btDeleteCommand = new QToolButton(gbCommandNames);
    btDeleteCommand->setObjectName(QStringLiteral("btDeleteCommand"));
    btDeleteCommand->setToolTip(QStringLiteral("Delete selected command"));
    btDeleteCommand->setAccessibleName(btDeleteCommand->toolTip());
    btDeleteCommand->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    auto* Tools = new QHBoxLayout;
    Tools->addWidget(btAddCommand);
    Tools->addWidget(btDeleteCommand);
    Tools->addStretch(1);
    auto* Left = new QVBoxLayout(gbCommandNames);
    Left->addWidget(grCommandNames, 1);
    Left->addLayout(Tools);

    // Right: the current command's details.
    auto* Right = new QWidget;
    gbCommandText = new QGroupBox(QStringLiteral("Command Text (if any)"), Right);
    gbCommandText->setObjectName(QStringLiteral("gbCommandText"));
    mmCommandText = new QPlainTextEdit(gbCommandText);
    mmCommandText->setObjectName(QStringLiteral("mmCommandText"));
    mmCommandText->setLineWrapMode(QPlainTextEdit::NoWrap);
    (new QVBoxLayout(gbCommandText))->addWidget(mmCommandText);
    gbDescription = new QGroupBox(QStringLiteral("Command Description"), Right);
    gbDescription->setObjectName(QStringLiteral("gbDescription"));
    mmDescription = new QPlainTextEdit(gbDescription);
    mmDescription->setObjectName(QStringLiteral("mmDescription"));
    (new QVBoxLayout(gbDescription))->addWidget(mmDescription);
    cbCommandType = new QComboBox(Right);
    cbCommandType->setObjectName(QStringLiteral("cbCommandType"));
    edCommandID = new QLineEdit(Right);
    edCommandID->setObjectName(QStringLiteral("edCommandID"));
    edCommandID->setEnabled(false); // identifiers are assigned, never typed
    edCommandWindow = new QLineEdit(Right);
    edCommandWindow->setObjectName(QStringLiteral("edCommandWindow"));
    auto* Fields = new QFormLayout;
    Fields->addRow(QStringLiteral("&Type:"), cbCommandType);
    Fields->addRow(QStringLiteral("&ID:"), edCommandID);
    Fields->addRow(QStringLiteral("&Window:"), edCommandWindow);
    auto* RightLayout = new QVBoxLayout(Right);
    RightLayout->setContentsMargins(0, 0, 0, 0);
    RightLayout->addWidget(gbCommandText, 2);
    RightLayout->addWidget(gbDescription, 1);
    RightLayout->addLayout(Fields);

    auto* Split = new QSplitter(Qt::Horizontal, this);
    Split->addWidget(gbCommandNames);
    Split->addWidget(Right);
    Split->setStretchFactor(1, 1);

    // Bottom: save or discard everything.
    btSaveChanges = new QPushButton(QStringLiteral("&Save changes"), this);
    btSaveChanges->setObjectName(QStringLiteral("btSaveChanges"));
    btDiscardChanges = new QPushButton(QStringLiteral("Discard &changes"), this);
    btDiscardChanges->setObjectName(QStringLiteral("btDiscardChanges"));
    auto* Bottom = new QHBoxLayout;
    Bottom->addStretch(1);
    Bottom->addWidget(btSaveChanges);
    Bottom->addWidget(btDiscardChanges);

    auto* Layout = new QVBoxLayout(this);
    Layout->addWidget(Split, 1);
    Layout->addLayout(Bottom);

    // The styler works on the text's document; its background starts at the editor's base colour
    // and eventFilter keeps the two the same.
    CommandTextStyler = new TCommandTextStyler(mmCommandText->document());
    CommandTextStyler->SetBackground(mmCommandText->palette().color(QPalette::Base));
    mmCommandText->installEventFilter(this);
    FCommandDB = std::make_unique<TCommandDB>();
    // Each type from ctHeardword through ctString becomes an entry whose data is the type number,
    // which UpdateCommandInfo finds with findData.
    for (int Type = ctHeardword; Type <= ctString; ++Type)
        cbCommandType->addItem(QString::fromUtf8(DeviceCommandNames(Type)), Type);

    connect(btAddCommand, &QToolButton::clicked, this, &TfmCommandEditor::btAddCommandClick);
    connect(btDeleteCommand, &QToolButton::clicked, this, &TfmCommandEditor::btDeleteCommandClick);
    connect(btSaveChanges, &QPushButton::clicked, this, &TfmCommandEditor::btSaveChangesClick);
    connect(btDiscardChanges, &QPushButton::clicked, this, &TfmCommandEditor::btDiscardChangesClick);
    // setCurrentCell in LoadCommandGrid fires this too, so reloading the grid refreshes the
    // fields.
    connect(grCommandNames, &QTableWidget::currentCellChanged, this, [this] { UpdateCommandInfo(); });
    connect(grCommandNames, &QTableWidget::itemChanged, this, &TfmCommandEditor::GridItemChanged);
    connect(mmDescription, &QPlainTextEdit::textChanged, this,
            [this] { UpdateControlToCommand(mmDescription); });
    connect(mmCommandText, &QPlainTextEdit::textChanged, this,
            [this] { UpdateControlToCommand(mmCommandText); });
    connect(edCommandWindow, &QLineEdit::textChanged, this,
            [this] { UpdateControlToCommand(edCommandWindow); });
    connect(cbCommandType, &QComboBox::currentIndexChanged, this,
            [this] { UpdateControlToCommand(cbCommandType); });
    // A session that ends does not wait for answers.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { FSessionEnding = true; });
    // Besides the explicit calls, the buttons' state is refreshed each time the application goes
    // idle.
    OnApplicationIdle(this, [this] { UpdateActions(); });

    FCommandDB->LoadFromDisk();
    LoadCommandGrid(-1);
    UpdateActions();
}

TfmCommandEditor::~TfmCommandEditor() = default;

TDeviceCommand* TfmCommandEditor::CurCommand(int Row) const
{
    // Row -1 means the grid's current row; a row outside the list, the placeholder row of an empty
    // database included, gives null.
    if (Row == -1) Row = grCommandNames->currentRow();
    const TDeviceCommands& Commands = FCommandDB->Commands();
    if (Row < 0 || Row >= Commands.Count()) return nullptr;
    return Commands.Items(Row);
}

void TfmCommandEditor::LoadCommandGrid(int Index)
{
    {
        TLoading Loading(FLoading);
        // With no current row, currentRow is -1 and qMax makes it 0.
        if (Index == -1) Index = qMax(0, grCommandNames->currentRow());
        const TDeviceCommands& Commands = FCommandDB->Commands();
        // An empty database still shows one blank row that cannot be edited, and the grid is
        // disabled.
        const int Rows = qMax(Commands.Count(), 1);
        grCommandNames->setRowCount(Rows);
        for (int R = 0; R < Rows; ++R) {
            auto* Item = new QTableWidgetItem;
            if (R < Commands.Count())
                Item->setText(QString::fromStdString(Commands.Items(R)->CommandName));
            else
                Item->setFlags(Item->flags() & ~Qt::ItemIsEditable); // the empty row of an empty database
            grCommandNames->setItem(R, 0, Item);
        }
        // The wanted row is clamped to the last row; after the last of five commands is deleted,
        // Index 4 becomes 3 because Rows is 4.
        grCommandNames->setCurrentCell(qMin(Index, Rows - 1), 0);
        grCommandNames->setEnabled(Commands.Count() > 0);
    }
    // Runs once more after the guard ends, so the fields follow the command even when the current
    // cell stayed the same and no signal fired.
    UpdateCommandInfo();
}

void TfmCommandEditor::UpdateCommandInfo()
{
    // Filling the controls fires their change signals; the guard keeps UpdateControlToCommand from
    // writing the same values back and marking the database modified.
    TLoading Loading(FLoading);
    TDeviceCommand* Command = CurCommand();
    for (QWidget* W :
         std::initializer_list<QWidget*>{mmDescription, mmCommandText, edCommandWindow, cbCommandType})
        W->setEnabled(Command != nullptr);
    if (Command) {
        mmDescription->setPlainText(ToEditor(Command->Description));
        edCommandID->setText(QString::number(Command->CommandID));
        mmCommandText->setPlainText(ToEditor(Command->CommandText));
        edCommandWindow->setText(QString::fromStdString(Command->CommandWindow));
        // A type the list does not know shows the first entry and stays
        // stored until another type is chosen.
        cbCommandType->setCurrentIndex(qMax(0, cbCommandType->findData(Command->CommandType)));
    } else {
        mmDescription->clear();
        edCommandID->clear();
        mmCommandText->clear();
        edCommandWindow->clear();
        // Index -1 leaves the combo box blank.
        cbCommandType->setCurrentIndex(-1);
    }
    btDeleteCommand->setEnabled(Command != nullptr);
}

void TfmCommandEditor::UpdateControlToCommand(QWidget* Control)
{
    if (FLoading > 0) return;
    TDeviceCommand* Command = CurCommand();
    if (!Command) return;
    if (Control == mmDescription)
        Command->Description = FromEditor(mmDescription->toPlainText());
    else if (Control == mmCommandText)
        Command->CommandText = FromEditor(mmCommandText->toPlainText());
    else if (Control == edCommandWindow)
        Command->CommandWindow = edCommandWindow->text().toStdString();
    else if (Control == cbCommandType)
        Command->CommandType = cbCommandType->currentIndex() >= 0 ? cbCommandType->currentData().toInt() : 0;
    else
        return;
    FCommandDB->SetModified();
}

void TfmCommandEditor::GridItemChanged(QTableWidgetItem* Item)
{
    if (FLoading > 0 || !Item) return;
    // The command is looked up by the edited item's row, which need not be the current row.
    TDeviceCommand* Command = CurCommand(Item->row());
    if (!Command) return;
    Command->CommandName = Item->text().toStdString();
    FCommandDB->SetModified();
}

void TfmCommandEditor::UpdateActions()
{
    btSaveChanges->setEnabled(FCommandDB->Modified());
    btDiscardChanges->setEnabled(FCommandDB->Modified());
}

void TfmCommandEditor::btAddCommandClick()
{
    // A name still being typed is committed to its command before the list changes.
    grCommandNames->CloseCellEditor();
    TDeviceCommands& Commands = FCommandDB->Commands();
    TDeviceCommand* Command = Commands.Add();
    FCommandDB->SetModified();
    // The row is taken from the new command's position in the list.
    const int Row = Commands.IndexOf(Command);
    LoadCommandGrid(Row);
    // The name is typed at once.
    grCommandNames->setFocus();
    // Opens the name editor on the new row at once.
    grCommandNames->editItem(grCommandNames->item(Row, 0));
    UpdateActions();
}

void TfmCommandEditor::btDeleteCommandClick()
{
    grCommandNames->CloseCellEditor();
    TDeviceCommand* Command = CurCommand();
    if (!Command) return;
    // Nothing is removed unless the user confirms.
    if (!Confirm(QStringLiteral("Are you sure you want to delete the selected command?"), this)) return;
    FCommandDB->Commands().Delete(FCommandDB->Commands().IndexOf(Command));
    FCommandDB->SetModified();
    // Reloading from the current row keeps the selection at the same place, moved up by one when
    // the last row was deleted.
    LoadCommandGrid(-1);
    UpdateActions();
}

void TfmCommandEditor::btSaveChangesClick()
{
    grCommandNames->CloseCellEditor();
    // With nothing modified, Save does nothing; otherwise UpdateActions then sets both buttons
    // from Modified().
    if (!FCommandDB->Modified()) return;
    FCommandDB->SaveToDisk();
    UpdateActions();
}

void TfmCommandEditor::btDiscardChangesClick()
{
    grCommandNames->CloseCellEditor();
    if (!FCommandDB->Modified()) return;
    if (!Confirm(QStringLiteral("Are you sure you want to discard all changes to ALL commands?"), this))
        return;
    // Reloads the whole database from disk, so changes to every command are dropped, not only to
    // the current one.
    FCommandDB->LoadFromDisk();
    LoadCommandGrid(-1);
    UpdateActions();
}

bool TfmCommandEditor::eventFilter(QObject* Watched, QEvent* Event)
{
    // The highlighting follows the desktop's colours, once the editor has
    // taken them.
    if (Watched == mmCommandText && Event->type() == QEvent::PaletteChange && CommandTextStyler &&
        CommandTextStyler->Background() != mmCommandText->palette().color(QPalette::Base)) {
        // Raises the same counter TLoading uses, so the new background is not taken as an edit of
        // the command text.
        ++FLoading;
        CommandTextStyler->SetBackground(mmCommandText->palette().color(QPalette::Base));
        --FLoading;
    }
    return QWidget::eventFilter(Watched, Event);
}

void TfmCommandEditor::closeEvent(QCloseEvent* Event)
{
    grCommandNames->CloseCellEditor();
    // Closes without asking when the session is ending or nothing has changed.
    if (FSessionEnding || !FCommandDB->Modified()) {
        Event->accept();
        return;
    }
    // Stays open unless the answer (and a save it asks for) lets it go.
    Event->ignore();
    // Yes saves and then closes, No closes without saving, and any other answer leaves the window
    // open.
    switch (ConfirmCancel(QStringLiteral("Commands were modified. Do you want to save changes?"), this)) {
    case mrYes:
        FCommandDB->SaveToDisk();
        Event->accept();
        break;
    case mrNo:
        Event->accept();
        break;
    default:
        break;
    }
}

TfmCommandEditor* fmCommandEditor()
{
    QPointer<TfmCommandEditor>& P = Instance();
    if (!P) {
        P = new TfmCommandEditor;
        // The window is deleted later once the application is about to quit.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, P.data(), &QObject::deleteLater);
    }
    return P;
}

void ShowCommandEditor()
{
    TfmCommandEditor* Editor = fmCommandEditor();
    Editor->show();
    Editor->raise();
    Editor->activateWindow();
}

void InstallCommandEditor()
{
    // The hook only shows the editor; the window is made on the first call.
    SetCommandEditorHook(ShowCommandEditor);
}

void DestroyCommandEditor()
{
    // Deletes the window if there is one (deleting null does nothing), and QPointer then clears
    // itself.
    delete Instance().data();
}
