/*
 * Draws a clickable keyboard built from fixed rows of captions, each key tied to a key-map entry,
 * and turns clicks into a keyboard action. Modifier keys pile up in the incomplete colour until a
 * final key completes the combination, which is then reported through OnSelectKeys; the next click
 * starts over. SetKeyboardAction goes the other way and lights the keys of a stored action.
 * FSelectedKeys keeps each selected key with its earlier colour, so ClearSelection can restore it.
 */
#include "editor/umcTouchKeyboard.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int KeyHeight = 24;

// One key of a layout row, or a gap (empty caption, no value).
struct TRowKey {
    const char* Caption;
    int Width;
    // -1 marks a gap, which takes width but makes no key.
    int Value; // 0: the caption's character code
    bool Special;
};

constexpr TRowKey Gap(int Width)
{
    return {"", Width, -1, false};
}
constexpr TRowKey Key(const char* Caption, int Value = 0)
{
    return {Caption, 24, Value, false};
}
constexpr TRowKey Special(const char* Caption, int Width, int Value)
{
    return {Caption, Width, Value, true};
}

// Only entries matched by name count, so "1" finds the digit rather than "!", and "A" finds the
// uppercase entry. A caption with no such entry gets the empty entry.
const TKeyMap& EntryForCharacter(const QString& Caption)
{
    const std::string Name = Caption.toStdString();
    for (const TKeyMap& Entry : KeyMap())
        if (Entry._Key == 0 && Entry.Name == Name) return Entry;
    return EmptyKeyMap();
}

} // namespace

TMCTouchKeyboard::TMCTouchKeyboard(QWidget* Owner) : QWidget(Owner)
{
    setObjectName(QStringLiteral("TouchKeyboard"));
    QFont Small(QStringLiteral("Tahoma"));
    Small.setPointSize(7);
    setFont(Small);
    // Clicks choose keys; the keyboard never takes the focus from the field.
    setFocusPolicy(Qt::NoFocus);
    // Building must come first because it computes FSize, which the fixed size needs.
    BuildTouchKeyboard();
    setFixedSize(FSize);
}

void TMCTouchKeyboard::BuildTouchKeyboard()
{
    const std::vector<std::vector<TRowKey>> Rows{
        {Special("Esc", 24, 27),
         Gap(24),
         Key("F1", 0x70),
         Key("F2", 0x71),
         Key("F3", 0x72),
         Key("F4", 0x73),
         Gap(12),
         Key("F5", 0x74),
         Key("F6", 0x75),
         Key("F7", 0x76),
         Key("F8", 0x77),
         Gap(12),
         Key("F9", 0x78),
         Key("F10", 0x79),
         Key("F11", 0x7A),
         Key("F12", 0x7B),
         Gap(12),
         Special("Prn Scr", 24, 42),
         Special("Scr Lck", 24, 145),
         Special("Pse Brk", 24, 19)},
        {Key("`"), Key("1"), Key("2"), Key("3"), Key("4"), Key("5"), Key("6"), Key("7"), Key("8"), Key("9"),
         Key("0"), Key("-"), Key("="), Special("BkSp", 48, 8), Gap(12), Key("Ins", 45), Key("Hom", 36),
         Key("Pg Up", 33)},
        {Special("Tab", 36, 9),
         Key("Q"),
         Key("W"),
         Key("E"),
         Key("R"),
         Key("T"),
         Key("Y"),
         Key("U"),
         Key("I"),
         Key("O"),
         Key("P"),
         Key("["),
         Key("]"),
         {"\\", 36, 0, false},
         Gap(12),
         Key("Del", 46),
         Key("End", 35),
         Key("Pg Dn", 34)},
        {Special("Caps Lck", 42, 20), Key("A"), Key("S"), Key("D"), Key("F"), Key("G"), Key("H"), Key("J"),
         Key("K"), Key("L"), Key(";"), Key("'"), Special("Enter", 54, 13)},
        {Special("Shift", 54, 160), Key("Z"), Key("X"), Key("C"), Key("V"), Key("B"), Key("N"), Key("M"),
         Key(","), Key("."), Key("/"), Special("Shift", 66, 161), Gap(36), Key("Up", 38)},
        {Special("Ctrl", 30, 162),
         Special("Win", 30, 91),
         Special("Alt", 30, 164),
         {"Space", 150, 32, false},
         Special("Alt Gr", 30, 165),
         Special("Win", 30, 92),
         Special("App", 30, 93),
         Special("Ctrl", 30, 163),
         Gap(12),
         Key("<-", 37),
         Key("Dwn", 40),
         Key("->", 39)},
    };
    // The keys are laid out in the designed pixels; a font that needs more
    // room than two lines in a key's height makes every key larger.
    const double Unit = qMax(1.0, 2.0 * QFontMetricsF(font()).height() / (KeyHeight - 2));
    // Unit scales design pixels: a font 16.5 pixels high gives 2 × 16.5 / 22 = 1.5, and any font
    // up to 11 pixels keeps 1.
    const auto Scaled = [Unit](int Design) { return qRound(Design * Unit); };
    int X = 1, Y = 1, MaxX = 0;
    for (size_t R = 0; R < Rows.size(); ++R) {
        if (R == 1) Y += 12; // the function-key row stands apart
        X = 1;
        for (const TRowKey& Item : Rows[R]) {
            if (Item.Value >= 0) {
                TKey K;
                K.Caption = QString::fromLatin1(Item.Caption);
                // Width and height are differences of scaled edges, so neighbouring keys still
                // meet after rounding: with Unit 1.5, X = 1 and width 24 give left 2 and right
                // qRound(37.5) = 38.
                K.Rect = QRect(Scaled(X), Scaled(Y), Scaled(X + Item.Width) - Scaled(X),
                               Scaled(Y + KeyHeight) - Scaled(Y));
                K.Special = Item.Special;
                K.Color = ColorFromBGR(Item.Special ? SpecialKeyColor : KeyColor);
                // A zero value takes the caption's character, so "Q" gets 81 and "[" gets 91.
                K.Value = Item.Value != 0 ? Item.Value : K.Caption.at(0).unicode();
                // Single characters are looked up by name, others by value through MapFromKey:
                // "Prn Scr" with 42 finds "PrtScn", and "Space" with 32 finds "Space".
                K.Entry = K.Caption.size() == 1 ? &EntryForCharacter(K.Caption) : &MapFromKey(K.Value);
                FKeys.push_back(K);
            }
            X += Item.Width;
        }
        MaxX = std::max(MaxX, X);
        Y += KeyHeight;
    }
    FSize = QSize(Scaled(MaxX + 2), Scaled(Y + 2));
}

// The decrement runs only after a caption match, so Occurrence counts matching keys only:
// FindKey("Shift", 1) gives the right Shift, and -1 comes back when fewer keys carry the caption.
int TMCTouchKeyboard::FindKey(const QString& Caption, int Occurrence) const
{
    for (size_t I = 0; I < FKeys.size(); ++I)
        if (FKeys[I].Caption == Caption && Occurrence-- == 0) return int(I);
    return -1;
}

int TMCTouchKeyboard::KeyAt(const QPoint& Point) const
{
    for (size_t I = 0; I < FKeys.size(); ++I)
        if (FKeys[I].Rect.contains(Point)) return int(I);
    return -1;
}

void TMCTouchKeyboard::ClearSelection()
{
    // Backwards, so a key selected twice gets the colour it had before the first time.
    for (auto It = FSelectedKeys.rbegin(); It != FSelectedKeys.rend(); ++It)
        FKeys[size_t(It->Index)].Color = It->Color;
    FSelectedKeys.clear();
    FValidKeys = false;
    update();
}

void TMCTouchKeyboard::SelectKey(int Index)
{
    // The colour saved is the one before this selection, so ClearSelection can put it back.
    FSelectedKeys.push_back({Index, FKeys[size_t(Index)].Color});
    FKeys[size_t(Index)].Color = ColorFromBGR(CompleteColor);
    update();
}

void TMCTouchKeyboard::ColorSelection(const QColor& Color)
{
    for (const TKeyColor& Selected : FSelectedKeys)
        FKeys[size_t(Selected.Index)].Color = Color;
    update();
}

// Each stored usage lights the first key whose entry is that same table entry, compared by
// address, so the two Shift keys stay apart as LShift and RShift. Usages without a key are passed
// over, and the action counts as complete when any key was lit.
void TMCTouchKeyboard::SetKeyboardAction(const TKeyBoardAction& Action)
{
    FKeyboardAction = Action;
    ClearSelection();
    for (int I = 0; I < Action.UsedKeys(); ++I) {
        const TKeyMap& Entry = MapFromScan(Action.Keys[I]);
        if (Entry.Kind == kkNone) continue;
        for (size_t K = 0; K < FKeys.size(); ++K)
            if (FKeys[K].Entry == &Entry) {
                SelectKey(int(K));
                break;
            }
    }
    FValidKeys = !FSelectedKeys.empty();
    if (FValidKeys) ColorSelection(ColorFromBGR(CompleteColor));
}

void TMCTouchKeyboard::TouchKeyboardOnKeyClick(int Index)
{
    if (Index < 0 || size_t(Index) >= FKeys.size()) return;
    // A complete combination shown earlier is cleared first, so this click starts a new one; after
    // an incomplete one it adds to it.
    if (FValidKeys) ClearSelection();
    SelectKey(Index);
    // Only a final key completes: LCtrl then F5 shows both in the complete colour and reports
    // them, while a modifier or a key of kind none keeps the incomplete colour.
    if (FKeys[size_t(Index)].Entry->Kind == kkFinal) {
        ColorSelection(ColorFromBGR(CompleteColor));
        FValidKeys = true;
    } else {
        ColorSelection(ColorFromBGR(IncompleteColor));
    }
    if (FValidKeys) DoSelectKeys();
}

void TMCTouchKeyboard::DoSelectKeys()
{
    if (!OnSelectKeys) return;
    // The modifier byte is handed on as it was.
    FKeyboardAction.Clear();
    for (const TKeyColor& Selected : FSelectedKeys)
        FKeyboardAction.AddActionKey(*FKeys[size_t(Selected.Index)].Entry);
    OnSelectKeys(this, FKeyboardAction);
}

void TMCTouchKeyboard::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    for (const TKey& K : FKeys) {
        const QRectF Face = QRectF(K.Rect).adjusted(1, 1, -1, -1);
        Painter.setPen(QPen(K.Color.darker(150), 1));
        Painter.setBrush(K.Color);
        Painter.drawRoundedRect(Face, 3, 3);
        // The key colours are light: their captions are dark.
        Painter.setPen(ReadableOn(palette().color(QPalette::Text), K.Color, 7.0));
        Painter.drawText(Face, Qt::AlignCenter | Qt::TextWordWrap, K.Caption);
    }
}

void TMCTouchKeyboard::mousePressEvent(QMouseEvent* Event)
{
    // Other buttons go to the base handler, and clicks on gaps select nothing.
    if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
    const int Index = KeyAt(Event->position().toPoint());
    if (Index >= 0) TouchKeyboardOnKeyClick(Index);
}
