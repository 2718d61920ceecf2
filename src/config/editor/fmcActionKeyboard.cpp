/*
 * The keyboard page keeps a key action (a length and six key codes) in FKeyAction, which either
 * the on-screen keyboard or real key presses can set. Giving the key field the focus installs an
 * application-wide filter, TKeyCapture, which swallows key events and turns each non-modifier
 * press, together with the keys then held, into a new key action. Losing the focus removes the
 * filter. Both paths end in SetKeyText, which updates the field; the field's textChanged runs
 * PerformEditorChange, and SaveProperty copies the length and the keys into the action.
 * LoadProperties fills FKeyAction from the action and shows it in both the field and the keyboard.
 */
#include "editor/fmcActionKeyboard.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "editor/umcTouchKeyboard.h"

// While the key field has the focus, every key event of the application
// comes here first and goes no further.
class TfmActionKeyboard::TKeyCapture : public QObject {
public:
    // The capture object is parented to the page, but StopCapture deletes it explicitly once it is
    // removed from the application.
    explicit TKeyCapture(TfmActionKeyboard* Page) : QObject(Page), FPage(Page) {}
    // Every event of every object in the application passes through here; AppOnMessage returns
    // false for the ones it leaves alone.
    bool eventFilter(QObject*, QEvent* Event) override { return FPage->AppOnMessage(Event); }

private:
    TfmActionKeyboard* FPage;
};

TfmActionKeyboard::TfmActionKeyboard(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionKeyboard"));
    setWindowTitle(QStringLiteral("Keyboard Action"));

    gbKeyboard = new QGroupBox(QStringLiteral("Keyboard Action"), this);
    gbKeyboard->setObjectName(QStringLiteral("gbKeyboard"));
    auto* Box = new QVBoxLayout(gbKeyboard);

    auto* KeysRow = new QHBoxLayout;
    lbKeyScans = new QLabel(QStringLiteral("&Keyboard keys:"), gbKeyboard);
    lbKeyScans->setObjectName(QStringLiteral("lbKeyScans"));
    edKeyScans = new QLineEdit(gbKeyboard);
    edKeyScans->setObjectName(QStringLiteral("edKeyScans"));
    // Only the page writes the field: typed keys are caught, and pasting
    // has nowhere to go.
    edKeyScans->setReadOnly(true);
    edKeyScans->setFocusPolicy(Qt::StrongFocus);
    // The page filters the field's own events so that capture starts and stops with the field's
    // focus.
    edKeyScans->installEventFilter(this);
    lbKeyScans->setBuddy(edKeyScans);
    KeysRow->addWidget(lbKeyScans);
    KeysRow->addWidget(edKeyScans, 1);
    Box->addLayout(KeysRow);

    sbKeyboard = new QScrollArea(gbKeyboard);
    sbKeyboard->setObjectName(QStringLiteral("sbKeyboard"));
    sbKeyboard->setFrameShape(QFrame::NoFrame);
    sbKeyboard->setFocusPolicy(Qt::NoFocus);
    // setWidget hands ownership of the keyboard to the scroll area.
    TouchKeyboard = new TMCTouchKeyboard;
    sbKeyboard->setWidget(TouchKeyboard);
    // The whole keyboard shows; the box scrolls only where a window is too small.
    sbKeyboard->setMinimumSize(TouchKeyboard->size() + QSize(4, 4));
    Box->addWidget(sbKeyboard);
    // A click on the keyboard replaces the whole key action and takes the same SetKeyText path as
    // typed keys.
    TouchKeyboard->OnSelectKeys = [this](TMCTouchKeyboard*, const TKeyBoardAction& Action) {
        TouchKeyboardSelectKeys(Action);
    };

    layout()->addWidget(gbKeyboard);
    // setText in LoadProperties also emits textChanged, but Loading is set at that point, so
    // PerformEditorChange returns without writing.
    connect(edKeyScans, &QLineEdit::textChanged, this, [this] { PerformEditorChange(edKeyScans); });
    PlugInHelp();
}

TfmActionKeyboard::~TfmActionKeyboard()
{
    // The application filter calls back into the page, so it has to be removed before the page is
    // destroyed.
    StopCapture();
}

void TfmActionKeyboard::SaveProperty(QWidget*)
{
    IcvAction* Action = DevAction();
    // The modifier byte stays as it was read.
    OleCheck(Action->put_KBLength(FKeyAction.Length), "IcvAction.KBLength");
    for (int I = 0; I < 6; ++I)
        OleCheck(Action->put_KBKeys(I, FKeyAction.Keys[I]), "IcvAction.KBKeys");
}

void TfmActionKeyboard::LoadProperties()
{
    IcvAction* Action = DevAction();
    FKeyAction.Length = cv::Get(Action, &IcvAction::get_KBLength, "IcvAction.KBLength");
    for (int I = 0; I < 6; ++I) {
        BYTE Key = 0;
        OleCheck(Action->get_KBKeys(I, &Key), "IcvAction.KBKeys");
        FKeyAction.Keys[I] = Key;
    }
    edKeyScans->setText(QString::fromStdString(BuildKeyStr(FKeyAction)));
    TouchKeyboard->SetKeyboardAction(FKeyAction);
}

void TfmActionKeyboard::TouchKeyboardSelectKeys(const TKeyBoardAction& Action)
{
    FKeyAction.Length = Action.Length;
    // All slots are copied, so keys left over from an earlier choice beyond Length are replaced as
    // well.
    std::copy(std::begin(Action.Keys), std::end(Action.Keys), std::begin(FKeyAction.Keys));
    SetKeyText();
}

void TfmActionKeyboard::SetKeyText()
{
    const QString Text = QString::fromStdString(BuildKeyStr(FKeyAction));
    if (edKeyScans->text() != Text)
        edKeyScans->setText(Text); // the change saves
    else
        PerformEditorChange(edKeyScans); // same text, maybe other keys
}

bool TfmActionKeyboard::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == edKeyScans) {
        if (Event->type() == QEvent::FocusIn)
            StartCapture();
        else if (Event->type() == QEvent::FocusOut)
            StopCapture();
    }
    // The base result is returned, so focus events still reach the field itself.
    return TmcActionFrame::eventFilter(Watched, Event);
}

void TfmActionKeyboard::StartCapture()
{
    // A repeated FocusIn installs no second filter.
    if (FCapture) return;
    // Keys held before the field got the focus are forgotten, so they cannot count as modifiers of
    // the first press.
    FKeysDown.Reset();
    FCapture = new TKeyCapture(this);
    qApp->installEventFilter(FCapture);
}

void TfmActionKeyboard::StopCapture()
{
    if (!FCapture) return;
    qApp->removeEventFilter(FCapture);
    delete FCapture;
    FCapture = nullptr;
}

bool TfmActionKeyboard::AppOnMessage(QEvent* Event)
{
    switch (Event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed, so no shortcut or mnemonic of any window fires; the key
        // then comes as a key press, which is kept from every control.
        Event->accept();
        return true;
    // A release only updates the tracker and is then swallowed.
    case QEvent::KeyRelease:
        FKeysDown.Track(*static_cast<QKeyEvent*>(Event));
        return true;
    case QEvent::KeyPress:
        break;
    default:
        // Mouse, paint and every other non-key event pass on untouched.
        return false;
    }
    auto* Key = static_cast<QKeyEvent*>(Event);
    // The press is tracked even for a modifier, so that it counts as held when a final key
    // follows.
    FKeysDown.Track(*Key);
    const TKeyMap& Pressed = MapFromKey(VirtualKeyOf(*Key));
    if (Pressed.Kind != kkFinal) return true; // a modifier alone records nothing
    // The action is built anew each time: every non-final key the tracker reports as down, in
    // key-map order, then the final key. For example, one modifier held while a letter is pressed
    // yields two keys, the modifier and then the letter.
    FKeyAction.Clear();
    for (const TKeyMap& Entry : KeyMap())
        if (Entry.Kind == kkNotFinal && FKeysDown.IsDown(MapKey(Entry), Key->modifiers()))
            FKeyAction.AddActionKey(Entry);
    FKeyAction.AddActionKey(Pressed);
    SetKeyText();
    // The field and the keyboard show the same keys, and the field's change has already saved them
    // through SetKeyText.
    TouchKeyboard->SetKeyboardAction(FKeyAction);
    return true;
}
