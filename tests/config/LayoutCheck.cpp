/*
 * Finds what a window shows cut and lists each case as one line of text. LayoutFaults walks every
 * descendant widget of the window. It skips other windows, hidden widgets and the inner parts of
 * Qt's composite widgets. Header views go to their own check; other controls first get a placement
 * check and then a check for their type. Each check compares a widget's actual size with what its
 * text, icon or contents need, allowing the one-pixel Slack, and appends to a shared Faults list.
 * UnnamedButtons separately asks the accessibility interface for the name of every button, shown
 * or not.
 */
#include "LayoutCheck.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>

namespace tvxtest {

namespace {

// Slack for frames that styles let overlap their parent's edge.
constexpr int Slack = 1;

// Each '&' that has a character after it is dropped and that character is kept, so "&File" gives
// "File" and "A&&B" gives "A&B". A final lone '&' stays.
QString StripMnemonic(const QString& Text)
{
    QString Out;
    for (qsizetype I = 0; I < Text.size(); ++I) {
        if (Text[I] == u'&' && I + 1 < Text.size()) {
            ++I;
            Out += Text[I];
        } else {
            Out += Text[I];
        }
    }
    return Out;
}

// Each line of a multi-line text is measured after mnemonics are removed, and the widest line
// counts; an empty text measures 0.
int TextWidth(const QFontMetrics& Metrics, const QString& Text)
{
    int Width = 0;
    for (const QString& Line : StripMnemonic(Text).split(u'\n'))
        Width = qMax(Width, Metrics.horizontalAdvance(Line));
    return Width;
}

QString Name(const QWidget* W)
{
    return W->objectName().isEmpty() ? QString::fromLatin1(W->metaObject()->className()) : W->objectName();
}

// Walks from W up to Window and keeps W, the window and the named widgets in between, so an
// unnamed label inside an unnamed frame inside a widget named "Page", in a window named "Main",
// gives "Main/Page/QLabel". If W is not under Window, the walk goes on to the top-level widget.
QString PathOf(const QWidget* W, const QWidget* Window)
{
    QStringList Parts;
    for (const QWidget* P = W; P; P = P->parentWidget()) {
        // Only the named steps and the window help a reader find the widget.
        if (P == W || P == Window || !P->objectName().isEmpty()) Parts.prepend(Name(P));
        if (P == Window) break;
    }
    return Parts.join(u'/');
}

bool IsViewport(const QWidget* W)
{
    auto* Area = W->parentWidget() ? qobject_cast<QAbstractScrollArea*>(W->parentWidget()) : nullptr;
    return Area && Area->viewport() == W;
}

// Parts of Qt's own composite widgets are judged with their owner.
bool IsInternal(const QWidget* W, const QWidget* Window)
{
    // The walk stops below Window, so the window itself and anything above it are never taken as
    // helpers.
    for (const QWidget* P = W; P && P != Window; P = P->parentWidget()) {
        static const QStringList Helpers{QStringLiteral("qt_toolbar_ext_button"),
                                         QStringLiteral("qt_scrollarea_hcontainer"),
                                         QStringLiteral("qt_scrollarea_vcontainer")};
        if (Helpers.contains(P->objectName())) return true;
        if (qobject_cast<const QScrollBar*>(P) || P->inherits("QTableCornerButton")) return true;
        const QWidget* Parent = P->parentWidget();
        if (!Parent) break;
        // Direct children of spin boxes, combo boxes and tab bars are their inner parts and are
        // judged with them.
        if (qobject_cast<const QAbstractSpinBox*>(Parent) || qobject_cast<const QComboBox*>(Parent) ||
            qobject_cast<const QTabBar*>(Parent))
            return true;
        // Editors and index widgets of item views scroll with their cells.
        if (IsViewport(Parent) && qobject_cast<const QAbstractItemView*>(Parent->parentWidget())) return true;
    }
    return false;
}

bool IsControl(const QWidget* W)
{
    // QLineEdit and QProgressBar are matched by exact class name, so a subclass with a meta-object
    // of its own is not counted as a control.
    return qobject_cast<const QAbstractButton*>(W) || qobject_cast<const QLabel*>(W) ||
           qobject_cast<const QGroupBox*>(W) || qobject_cast<const QComboBox*>(W) ||
           qobject_cast<const QAbstractSpinBox*>(W) || qobject_cast<const QTabBar*>(W) ||
           qobject_cast<const QAbstractScrollArea*>(W) ||
           QLatin1String(W->metaObject()->className()) == QLatin1String("QLineEdit") ||
           QLatin1String(W->metaObject()->className()) == QLatin1String("QProgressBar") ||
           W->inherits("TMCTouchKeyboard") || W->inherits("THotSpotImage");
}

// The part of W's rectangle (in window coordinates) that its parents leave
// visible, up to the window or the first scroll box it scrolls in.
QRect VisiblePart(const QWidget* W, const QWidget* Window)
{
    // Each ancestor's rectangle is intersected in window coordinates. A widget at (10,10) sized
    // 100x20 inside a parent at (0,0) sized 80x50 keeps 70x20.
    QRect Visible(W->mapTo(Window, QPoint(0, 0)), W->size());
    for (const QWidget* P = W->parentWidget(); P; P = P->parentWidget()) {
        if (IsViewport(P)) break; // judged by the scroll box rule
        Visible &= QRect(P->mapTo(Window, QPoint(0, 0)), P->size());
        if (P == Window) break;
    }
    return Visible;
}

void CheckPlacement(const QWidget* W, const QWidget* Window, QStringList& Faults)
{
    const QRect Full(W->mapTo(Window, QPoint(0, 0)), W->size());
    const QRect Visible = VisiblePart(W, Window);
    // A cut of exactly one pixel passes: 99 shown of 100 is no fault, but 70 of 100 is.
    if (Visible.width() + Slack < Full.width() || Visible.height() + Slack < Full.height())
        Faults << QStringLiteral("%1: outside its parents' visible area (%2x%3 of %4x%5 shown)")
                      .arg(PathOf(W, Window))
                      .arg(Visible.width())
                      .arg(Visible.height())
                      .arg(Full.width())
                      .arg(Full.height());
}

void CheckLabel(const QLabel* L, const QWidget* Window, QStringList& Faults)
{
    if (L->text().isEmpty()) return;
    // A word-wrapped label can always be made narrower, so only the height it needs at its current
    // width is checked.
    if (L->wordWrap()) {
        const int Needed = L->heightForWidth(L->width());
        if (Needed > L->height() + Slack)
            Faults << QStringLiteral("%1: text needs %2 px of height, has %3")
                          .arg(PathOf(L, Window))
                          .arg(Needed)
                          .arg(L->height());
        return;
    }
    // Unwrapped labels must fit their minimum size hint in both directions; the message quotes at
    // most the first 40 characters of the text.
    const QSize Needed = L->minimumSizeHint();
    if (L->width() + Slack < Needed.width() || L->height() + Slack < Needed.height())
        Faults << QStringLiteral("%1: text \"%2\" needs %3x%4, has %5x%6")
                      .arg(PathOf(L, Window), L->text().left(40))
                      .arg(Needed.width())
                      .arg(Needed.height())
                      .arg(L->width())
                      .arg(L->height());
}

void CheckButton(const QAbstractButton* B, const QWidget* Window, QStringList& Faults)
{
    QSize Needed;
    if (auto* Push = qobject_cast<const QPushButton*>(B)) {
        // What the style puts around the label (a style's smallest width for
        // buttons is no text).
        const QStyle* S = B->style();
        const int Margin = S->pixelMetric(QStyle::PM_ButtonMargin, nullptr, B) +
                           2 * S->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, B);
        int Width = TextWidth(B->fontMetrics(), B->text()) + Margin;
        // An icon adds its width plus 4 for the gap to the text, and a button with a menu adds the
        // style's indicator width.
        if (!B->icon().isNull()) Width += B->iconSize().width() + 4;
        if (Push->menu()) Width += S->pixelMetric(QStyle::PM_MenuButtonIndicator, nullptr, B);
        // The height needed is the font's line height plus 2, whatever the style's own minimum is.
        Needed = QSize(Width, B->fontMetrics().height() + 2);
    } else {
        // Tool buttons, check boxes and radio buttons: their own size hint is
        // what text, icon and indicator take.
        Needed = B->sizeHint();
    }
    if (B->width() + Slack < Needed.width() || B->height() + Slack < Needed.height())
        Faults << QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6")
                      .arg(PathOf(B, Window), StripMnemonic(B->text()).simplified())
                      .arg(Needed.width())
                      .arg(Needed.height())
                      .arg(B->width())
                      .arg(B->height());
}

void CheckGroupBox(const QGroupBox* G, const QWidget* Window, QStringList& Faults)
{
    if (G->title().isEmpty()) return;
    // Title, its indent and the frame on both sides.
    const int Needed = TextWidth(G->fontMetrics(), G->title()) + 2 * G->fontMetrics().averageCharWidth() + 8;
    if (G->width() + Slack < Needed)
        Faults << QStringLiteral("%1: title \"%2\" needs %3 px, has %4")
                      .arg(PathOf(G, Window), StripMnemonic(G->title()).left(40))
                      .arg(Needed)
                      .arg(G->width());
}

void CheckTabBar(const QTabBar* T, const QWidget* Window, QStringList& Faults)
{
    for (int I = 0; I < T->count(); ++I) {
        if (!T->isTabVisible(I)) continue;
        const QRect R = T->tabRect(I);
        const int Needed = TextWidth(T->fontMetrics(), T->tabText(I)) + 8;
        // A tab counts as cut when its rectangle is not wholly inside the bar, for example when it
        // is scrolled out of sight, or when it is narrower than its text plus 8.
        if (!T->rect().contains(R) || R.width() + Slack < Needed)
            Faults << QStringLiteral("%1: tab \"%2\" is cut").arg(PathOf(T, Window), StripMnemonic(T->tabText(I)));
    }
}

void CheckHeader(const QHeaderView* H, const QWidget* Window, QStringList& Faults)
{
    if (!H->isVisible() || !H->model()) return;
    // Extent is the viewport's length along the header, which is where the sections are laid out.
    const int Extent = H->orientation() == Qt::Horizontal ? H->viewport()->width() : H->viewport()->height();
    for (int Logical = 0; Logical < H->count(); ++Logical) {
        if (H->isSectionHidden(Logical)) continue;
        const QString Text = H->model()->headerData(Logical, H->orientation()).toString();
        const int Size = H->sectionSize(Logical);
        const int Position = H->sectionViewportPosition(Logical);
        if (Text.isEmpty() || Size == 0) continue;
        // A negative Position means the section starts before the visible part; Position plus Size
        // past the extent means it ends after it.
        if (Size + Slack < H->sectionSizeHint(Logical) || Position < 0 || Position + Size > Extent + Slack)
            Faults << QStringLiteral("%1: header \"%2\" is cut (%3 px at %4 of %5, needs %6)")
                          .arg(PathOf(H, Window), Text)
                          .arg(Size)
                          .arg(Position)
                          .arg(Extent)
                          .arg(H->sectionSizeHint(Logical));
    }
}

void CheckColumns(const QAbstractItemView* View, const QWidget* Window, QStringList& Faults)
{
    const QHeaderView* Header = nullptr;
    if (auto* Tree = qobject_cast<const QTreeView*>(View))
        Header = Tree->header();
    else if (auto* Table = qobject_cast<const QTableView*>(View))
        Header = Table->horizontalHeader();
    // Only tree and table views are checked. A view without rows is skipped, since the size it
    // needs for a column comes from the cell texts.
    if (!Header || !View->model() || View->model()->rowCount() == 0) return;
    for (int Column = 0; Column < Header->count(); ++Column) {
        if (Header->isSectionHidden(Column)) continue;
        // A column that takes what is left may run its texts on.
        if (Header->sectionResizeMode(Column) == QHeaderView::Stretch ||
            (Header->stretchLastSection() && Header->visualIndex(Column) == Header->count() - 1))
            continue;
        // sizeHintForColumn measures the cells the view holds, so the result depends on the rows
        // loaded at that moment.
        const int Needed = View->sizeHintForColumn(Column);
        if (Header->sectionSize(Column) + Slack < Needed)
            Faults << QStringLiteral("%1: column \"%2\" (%3 px) cuts texts that need %4 px")
                          .arg(PathOf(View, Window),
                               View->model()->headerData(Column, Qt::Horizontal).toString())
                          .arg(Header->sectionSize(Column))
                          .arg(Needed);
    }
}

void CheckScrollBox(const QScrollArea* Area, const QWidget* Window, const TLayoutRules& Rules,
                    QStringList& Faults)
{
    // Scroll boxes named in Rules.MayScroll are let through, as is a scroll box without a content
    // widget.
    if (!Area->widget() || Rules.MayScroll.contains(Area->objectName())) return;
    const bool Horizontal = Area->horizontalScrollBar()->isVisible();
    const bool Vertical = Area->verticalScrollBar()->isVisible();
    const QSize Content = Area->widget()->size();
    const QSize Room = Area->viewport()->size();
    // A visible scroll bar is a fault on its own, even when the contents would fit within Slack.
    if (Horizontal || Vertical || Content.width() > Room.width() + Slack ||
        Content.height() > Room.height() + Slack)
        Faults << QStringLiteral("%1: needs scrolling (contents %2x%3 in %4x%5)")
                      .arg(PathOf(Area, Window))
                      .arg(Content.width())
                      .arg(Content.height())
                      .arg(Room.width())
                      .arg(Room.height());
}

void CheckWindow(const QWidget* Window, QStringList& Faults)
{
    // Dialogs shown embedded in another widget are not windows, so no size check applies to them.
    if (!Window->isWindow()) return;
    const QSize Minimum = Window->minimumSizeHint();
    if (Window->width() + Slack < Minimum.width() || Window->height() + Slack < Minimum.height())
        Faults << QStringLiteral("%1: window %2x%3 is smaller than its layout's %4x%5")
                      .arg(Name(Window))
                      .arg(Window->width())
                      .arg(Window->height())
                      .arg(Minimum.width())
                      .arg(Minimum.height());
    // The frame geometry, which includes the window's frame, is compared with the screen area left
    // free for windows; a window with no screen is not compared.
    if (const QScreen* Screen = Window->screen()) {
        const QRect Area = Screen->availableGeometry();
        if (Window->frameGeometry().width() > Area.width() || Window->frameGeometry().height() > Area.height())
            Faults << QStringLiteral("%1: window %2x%3 is larger than the screen's %4x%5")
                          .arg(Name(Window))
                          .arg(Window->frameGeometry().width())
                          .arg(Window->frameGeometry().height())
                          .arg(Area.width())
                          .arg(Area.height());
    }
}

} // namespace

QStringList LayoutFaults(QWidget* Window, const TLayoutRules& Rules)
{
    QStringList Faults;
    CheckWindow(Window, Faults);
    // findChildren goes down the whole tree, so nested controls are reached without recursion
    // here.
    for (QWidget* W : Window->findChildren<QWidget*>()) {
        if (W->isWindow() || !W->isVisible() || IsInternal(W, Window)) continue;
        // QHeaderView is a scroll area through QAbstractItemView, so without this early continue
        // it would also go through the placement and column checks.
        if (auto* H = qobject_cast<QHeaderView*>(W)) {
            CheckHeader(H, Window, Faults);
            continue;
        }
        if (!IsControl(W)) continue;
        CheckPlacement(W, Window, Faults);
        if (auto* L = qobject_cast<QLabel*>(W))
            CheckLabel(L, Window, Faults);
        else if (auto* B = qobject_cast<QAbstractButton*>(W))
            CheckButton(B, Window, Faults);
        else if (auto* G = qobject_cast<QGroupBox*>(W))
            CheckGroupBox(G, Window, Faults);
        else if (auto* T = qobject_cast<QTabBar*>(W))
            CheckTabBar(T, Window, Faults);
        else if (auto* View = qobject_cast<QAbstractItemView*>(W))
            CheckColumns(View, Window, Faults);
        else if (auto* Area = qobject_cast<QScrollArea*>(W))
            CheckScrollBox(Area, Window, Rules, Faults);
    }
    // PathOf leaves out unnamed steps, so two unnamed sibling controls with the same fault give
    // the same line, and only one copy is kept.
    Faults.removeDuplicates();
    return Faults;
}

QStringList UnnamedButtons(QWidget* Window)
{
    QStringList Faults;
    // The visibility filter of LayoutFaults is not applied here, so buttons on hidden pages are
    // checked as well.
    for (QAbstractButton* B : Window->findChildren<QAbstractButton*>()) {
        if (IsInternal(B, Window)) continue;
        QAccessibleInterface* Face = QAccessible::queryAccessibleInterface(B);
        const QString Said = Face ? Face->text(QAccessible::Name) : QString();
        bool Meaningful = false;
        // A name counts only if it holds at least one letter or digit: "...", "?" and an empty
        // name, which is also what a missing accessibility interface gives, all produce a line.
        for (QChar C : Said)
            Meaningful = Meaningful || C.isLetterOrNumber();
        if (!Meaningful)
            Faults << QStringLiteral("%1: no accessible name (\"%2\")").arg(PathOf(B, Window), Said);
    }
    return Faults;
}

} // namespace tvxtest
