/*
 * Draws a scaled picture with clickable hot spots and tracks their hover, pressed, selected and
 * keyboard-focus states. THotSpotImage owns every THotSpot. A hot spot's setters report back
 * through HotSpotChanged, which repaints just its area and applies exclusive selection. Mouse and
 * key handlers map widget points to picture pixels with ToPicture, find the hot spot with
 * HotSpotAt and end in ClickHotSpot, which toggles selection and emits HotSpotClick. Painting
 * caches the rendered picture per size and screen scale, then draws highlights and the focus ring
 * in picture coordinates.
 */
#include "product/HotSpotImage.h"

#include <algorithm>

#include <QFileInfo>
#include <QHelpEvent>
#include <QImage>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QToolTip>
#include <QtMath>

namespace {

// Highlights are see-through so the part under them stays recognisable.
constexpr int FillAlpha = 90;
// Out of 255: the fill lets most of the picture through, and the outline is nearly solid.
constexpr int OutlineAlpha = 230;

// Tool tips and the accessible description use plain newlines. Trimming drops blanks and breaks at
// both ends, so a hint of only whitespace counts as empty.
QString ToolTipText(const QString& Hint)
{
    QString Text = Hint;
    Text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return Text.trimmed();
}

QPainterPath ShapePath(const THotSpot& HotSpot)
{
    QPainterPath Path;
    // Inset by half a pixel so the 1.5-pixel outline, centred on the path, stays close to the
    // rectangle's edge.
    const QRectF R = QRectF(HotSpot.Rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (HotSpot.Shape() == THotSpotShape::Ellipse) {
        Path.addEllipse(R);
    } else {
        // Corners round by at most 4 pixels, less on small spots: an 8 by 40 rectangle, inset to 7
        // by 39, gets a radius of 1.75.
        const qreal Radius = std::min<qreal>(4.0, std::min(R.width(), R.height()) / 4.0);
        Path.addRoundedRect(R, Radius, Radius);
    }
    return Path;
}

} // namespace

THotSpot::THotSpot(THotSpotImage* Owner, QString Name, int Id, QString Hint, THotSpotShape Shape, QRect Rect)
    : FOwner(Owner), FName(std::move(Name)), FID(Id), FHint(std::move(Hint)), FShape(Shape), FRect(Rect)
{
}

void THotSpot::SetSelected(bool Value)
{
    if (FSelected == Value) return;
    FSelected = Value;
    // SelectedNow is true only when turning on, which is the one case where the owner clears the
    // others.
    FOwner->HotSpotChanged(this, Value);
}

void THotSpot::SetDown(bool Value)
{
    if (FDown == Value) return;
    FDown = Value;
    // Passing false keeps a press from clearing other selections; it only repaints.
    FOwner->HotSpotChanged(this, false);
}

bool THotSpot::Hovered() const
{
    return FOwner->HoverHotSpot() == this;
}

bool THotSpot::Contains(const QPoint& PicturePos) const
{
    if (!FRect.contains(PicturePos)) return false;
    if (FShape == THotSpotShape::Rectangle) return true;
    // Inside the ellipse inscribed in the rectangle, measured at pixel centres.
    const double Rx = FRect.width() / 2.0, Ry = FRect.height() / 2.0;
    // For a 10 by 10 rectangle at the origin, pixel (9,5) gives Dx 0.9 and Dy 0.1, sum 0.82,
    // inside. The corner pixel (9,0) gives 0.9 and -0.9, sum 1.62, outside.
    const double Dx = (PicturePos.x() + 0.5 - FRect.x() - Rx) / Rx;
    const double Dy = (PicturePos.y() + 0.5 - FRect.y() - Ry) / Ry;
    return Dx * Dx + Dy * Dy <= 1.0;
}

THotSpotImage::THotSpotImage(QWidget* Parent) : QWidget(Parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // With no hot spots yet the widget takes no focus, until AddHotSpot changes the policy.
    UpdateFocusPolicy();
}

THotSpotImage::~THotSpotImage() = default;

void THotSpotImage::SetPicture(const QString& FileName, const QSize& Size)
{
    FPictureFile = FileName;
    FPictureSize = Size;
    FPicture = QPixmap();
    // Zeroing the ratio makes the next Picture call miss its cache and load the new file.
    FPictureRatio = 0;
    FRenderedSize = QSize();
    updateGeometry();
    update();
}

QSize THotSpotImage::minimumSizeHint() const
{
    // A third of the picture still shows which part is which.
    return (QSizeF(FPictureSize) / 3.0).toSize();
}

qreal THotSpotImage::Scale() const
{
    if (FPictureSize.isEmpty()) return 1.0;
    // The smaller ratio wins, so the whole picture fits: a 400 by 300 picture in a 200 by 300
    // widget scales by 0.5. An unset picture size scales by 1.
    return qMin(qreal(width()) / FPictureSize.width(), qreal(height()) / FPictureSize.height());
}

QRectF THotSpotImage::PictureRect() const
{
    const QSizeF Size = QSizeF(FPictureSize) * Scale();
    // Centred across, pinned to the top: the same 400 by 300 picture in a 600 by 300 widget scales
    // by 1 and starts at x = 100.
    return QRectF(QPointF((width() - Size.width()) / 2.0, 0), Size);
}

QPoint THotSpotImage::ToPicture(const QPointF& WidgetPos) const
{
    const qreal S = Scale();
    // A widget of zero width or height gives scale 0, and the point returned lies left of and
    // above the picture.
    if (S <= 0) return QPoint(-1, -1);
    const QPointF P = (WidgetPos - PictureRect().topLeft()) / S;
    // Flooring rather than truncating, so a point just left of or above the picture lands on -1,
    // not 0.
    return QPoint(qFloor(P.x()), qFloor(P.y()));
}

QRect THotSpotImage::FromPicture(const QRect& Rect) const
{
    const qreal S = Scale();
    const QRectF R(PictureRect().topLeft() + QPointF(Rect.topLeft()) * S, QSizeF(Rect.size()) * S);
    // toAlignedRect rounds outward, so a repaint covers every widget pixel the scaled area
    // touches.
    return R.toAlignedRect();
}

void THotSpotImage::UpdateHotSpot(const THotSpot* HotSpot, int Margin)
{
    // Margin is in widget pixels and widens the repaint past the rectangle, to cover outlines
    // drawn at its edge.
    update(FromPicture(HotSpot->Rect()).adjusted(-Margin, -Margin, Margin, Margin));
}

void THotSpotImage::ClearSelection()
{
    for (const auto& HotSpot : FHotSpots) {
        // Flags are cleared directly, so neither HotSpotChanged nor HotSpotClick runs. Forgetting
        // FPressed keeps a release that follows from counting as a click.
        if (HotSpot->FSelected || HotSpot->FDown) UpdateHotSpot(HotSpot.get(), 3);
        HotSpot->FSelected = false;
        HotSpot->FDown = false;
    }
    FPressed = nullptr;
}

const QPixmap& THotSpotImage::Picture(const QSize& Size)
{
    // Rendered once per size and screen scale; a picture that fails to load
    // is not tried again on every paint.
    const qreal Ratio = devicePixelRatioF();
    // A failed load leaves a null pixmap cached for this size and ratio, so it is tried again only
    // when one of them changes.
    if (qFuzzyCompare(FPictureRatio, Ratio) && FRenderedSize == Size) return FPicture;
    FPictureRatio = Ratio;
    FRenderedSize = Size;
    FPicture = QPixmap();
    if (FPictureFile.isEmpty() || Size.isEmpty()) return FPicture;

    // Rendered in device pixels: a 200 by 150 area at ratio 2 becomes a 400 by 300 image, then
    // tagged with the ratio so it draws at 200 by 150.
    const QSize Pixels = (QSizeF(Size) * Ratio).toSize();
    QImage Image;
    if (QFileInfo(FPictureFile).suffix().compare(QLatin1String("svg"), Qt::CaseInsensitive) == 0) {
        QSvgRenderer Renderer(FPictureFile);
        if (!Renderer.isValid()) {
            qWarning("Picture %s could not be read", qPrintable(FPictureFile));
        }
        // A transparent start, so the parts of the drawing that paint nothing show the widget
        // beneath.
        Image = QImage(Pixels, QImage::Format_ARGB32_Premultiplied);
        Image.fill(Qt::transparent);
        QPainter Painter(&Image);
        Painter.setRenderHint(QPainter::Antialiasing);
        Renderer.render(&Painter, QRectF(QPointF(0, 0), QSizeF(Pixels)));
    } else {
        QImageReader Reader(FPictureFile);
        // The reader scales while decoding, straight to the device-pixel size.
        Reader.setScaledSize(Pixels);
        Image = Reader.read();
        if (Image.isNull()) {
            qWarning("Picture %s could not be read: %s", qPrintable(FPictureFile),
                     qPrintable(Reader.errorString()));
        }
    }
    FPicture = QPixmap::fromImage(std::move(Image));
    FPicture.setDevicePixelRatio(Ratio);
    return FPicture;
}

THotSpot* THotSpotImage::AddHotSpot(const QString& Name, int Id, const QString& Hint, const QRect& Rect,
                                    THotSpotShape Shape)
{
    FHotSpots.push_back(std::unique_ptr<THotSpot>(new THotSpot(this, Name, Id, Hint, Shape, Rect)));
    // Adding the first hot spot makes the widget focusable.
    UpdateFocusPolicy();
    UpdateHotSpot(FHotSpots.back().get(), 3);
    return FHotSpots.back().get();
}

THotSpot* THotSpotImage::HotSpot(int Index) const
{
    if (Index < 0 || Index >= HotSpotCount()) return nullptr;
    return FHotSpots[static_cast<size_t>(Index)].get();
}

THotSpot* THotSpotImage::FindHotSpot(const QString& Name) const
{
    for (const auto& HotSpot : FHotSpots)
        if (HotSpot->Name() == Name) return HotSpot.get();
    return nullptr;
}

THotSpot* THotSpotImage::HotSpotAt(const QPoint& Pos) const
{
    for (const auto& HotSpot : FHotSpots)
        if (HotSpot->Contains(Pos)) return HotSpot.get();
    return nullptr;
}

int THotSpotImage::IndexOf(const THotSpot* HotSpot) const
{
    for (int Index = 0; Index < HotSpotCount(); ++Index)
        if (FHotSpots[static_cast<size_t>(Index)].get() == HotSpot) return Index;
    return -1;
}

THotSpot* THotSpotImage::FocusHotSpot() const
{
    return HotSpot(FFocusIndex);
}

void THotSpotImage::SetShowHighlights(bool Value)
{
    FShowHighlights = Value;
    update();
}

void THotSpotImage::SetHandCursor(bool Value)
{
    FHandCursor = Value;
    UpdateCursor();
}

void THotSpotImage::ClickHotSpot(THotSpot* HotSpot)
{
    // Null hot spots and hot spots of another picture are ignored.
    if (!HotSpot || HotSpot->Owner() != this) return;
    // Toggling calls HotSpotChanged before the signal, so listeners already see the new selection
    // and, with exclusive selection, the others cleared.
    HotSpot->SetSelected(!HotSpot->Selected());
    emit HotSpotClick(HotSpot);
}

void THotSpotImage::HotSpotChanged(THotSpot* HotSpot, bool SelectedNow)
{
    if (SelectedNow && FExclusiveSelection) {
        for (const auto& Other : FHotSpots) {
            // The others' flags are set directly, because going through SetSelected would call
            // back into this method.
            if (Other.get() != HotSpot && Other->FSelected) {
                Other->FSelected = false;
                UpdateHotSpot(Other.get(), 3);
            }
        }
    }
    UpdateHotSpot(HotSpot, 3);
}

void THotSpotImage::SetHover(THotSpot* HotSpot)
{
    if (FHover == HotSpot) return;
    if (FHover) UpdateHotSpot(FHover, 3);
    FHover = HotSpot;
    if (FHover) UpdateHotSpot(FHover, 3);
    // The hand cursor depends on whether anything is hovered.
    UpdateCursor();
}

void THotSpotImage::UpdateCursor()
{
    // A disabled picture always shows the normal cursor.
    if (FHover && FHandCursor && isEnabled())
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
}

void THotSpotImage::UpdateFocusPolicy()
{
    setFocusPolicy(FHotSpots.empty() ? Qt::NoFocus : Qt::StrongFocus);
}

void THotSpotImage::SetFocusIndex(int Index)
{
    if (FFocusIndex == Index) return;
    // Margin 4 covers the dashed focus ring, which is drawn outside the hot spot.
    if (THotSpot* Old = FocusHotSpot()) UpdateHotSpot(Old, 4);
    FFocusIndex = Index;
    // An index outside the list, such as -1, leaves no focused hot spot and keeps the previous
    // accessible description.
    if (THotSpot* New = FocusHotSpot()) {
        UpdateHotSpot(New, 4);
        setAccessibleDescription(ToolTipText(New->Hint().isEmpty() ? New->Name() : New->Hint()));
    }
}

void THotSpotImage::PaintHotSpot(QPainter& Painter, const THotSpot& HotSpot) const
{
    QColor Colour;
    // Pressed outranks selected, and selected outranks hovered; hover shows only while the widget
    // is enabled.
    if (HotSpot.Down())
        Colour = HotSpot.ClickColor;
    else if (HotSpot.Selected())
        Colour = HotSpot.SelectColor;
    else if (&HotSpot == FHover && isEnabled())
        Colour = HotSpot.HoverColor;
    if (!Colour.isValid()) return;

    const QPainterPath Path = ShapePath(HotSpot);
    QColor Fill = Colour;
    Fill.setAlpha(FillAlpha);
    // The outline is the state colour darkened to 80 percent of its value.
    QColor Line = Colour.darker(125);
    Line.setAlpha(OutlineAlpha);
    Painter.setPen(QPen(Line, 1.5));
    Painter.setBrush(Fill);
    Painter.drawPath(Path);
}

void THotSpotImage::paintEvent(QPaintEvent*)
{
    QPainter Painter(this);
    Painter.setRenderHint(QPainter::Antialiasing);
    const QRectF Area = PictureRect();
    // The picture is asked for at the size it is drawn, so the cache follows resizes.
    const QPixmap& Pixmap = Picture(Area.size().toSize());
    if (!Pixmap.isNull()) Painter.drawPixmap(Area.topLeft(), Pixmap);
    // Hot spots are drawn in picture pixels.
    Painter.translate(Area.topLeft());
    // Scale comes after translate, so hot spot rectangles are given in picture pixels, measured
    // from the picture's corner.
    Painter.scale(Scale(), Scale());

    if (FShowHighlights)
        for (const auto& HotSpot : FHotSpots)
            PaintHotSpot(Painter, *HotSpot);

    // The keyboard focus is shown even without highlight colours, or a
    // keyboard user could not tell where Space would act.
    const THotSpot* Focused = FocusHotSpot();
    // The ring needs a valid focus index, the widget focused, and the last input coming from the
    // keyboard.
    if (Focused && hasFocus() && FKeyboardFocus) {
        QPen Pen(palette().color(QPalette::Highlight), 1.5, Qt::DashLine);
        Painter.setPen(Pen);
        Painter.setBrush(Qt::NoBrush);
        // The ring sits 2.5 picture pixels outside the hot spot, so it does not cover the
        // highlight outline.
        const QRectF R = QRectF(Focused->Rect()).adjusted(-2.5, -2.5, 2.5, 2.5);
        if (Focused->Shape() == THotSpotShape::Ellipse)
            Painter.drawEllipse(R);
        else
            Painter.drawRoundedRect(R, 4, 4);
    }
}

void THotSpotImage::mouseMoveEvent(QMouseEvent* Event)
{
    SetHover(HotSpotAt(ToPicture(Event->position())));
    QWidget::mouseMoveEvent(Event);
}

void THotSpotImage::mousePressEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton) return QWidget::mousePressEvent(Event);
    // A press outside every hot spot leaves FPressed null, so the release that follows does
    // nothing.
    FPressed = HotSpotAt(ToPicture(Event->position()));
    // A mouse press hides the focus ring, and the repaint erases it.
    if (FKeyboardFocus) update();
    FKeyboardFocus = false;
    if (FPressed) {
        FPressed->SetDown(true);
        // The pressed hot spot also takes the keyboard focus, so Space acts on it next.
        SetFocusIndex(IndexOf(FPressed));
    }
}

void THotSpotImage::mouseReleaseEvent(QMouseEvent* Event)
{
    if (Event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(Event);
    THotSpot* Pressed = FPressed;
    FPressed = nullptr;
    if (!Pressed) return;
    Pressed->SetDown(false);
    // A click counts only when the button is let go over the same hot spot.
    if (HotSpotAt(ToPicture(Event->position())) == Pressed) ClickHotSpot(Pressed);
}

void THotSpotImage::leaveEvent(QEvent* Event)
{
    SetHover(nullptr);
    QWidget::leaveEvent(Event);
}

void THotSpotImage::changeEvent(QEvent* Event)
{
    if (Event->type() == QEvent::EnabledChange && !isEnabled()) {
        // Disabling drops hover and any pending press, so re-enabling starts with nothing
        // highlighted or half-clicked.
        SetHover(nullptr);
        if (FPressed) FPressed->SetDown(false);
        FPressed = nullptr;
        UpdateCursor();
    }
    QWidget::changeEvent(Event);
}

bool THotSpotImage::event(QEvent* Event)
{
    if (Event->type() == QEvent::ToolTip) {
        auto* Help = static_cast<QHelpEvent*>(Event);
        const THotSpot* HotSpot = HotSpotAt(ToPicture(Help->pos()));
        const QString Text = HotSpot ? ToolTipText(HotSpot->Hint()) : QString();
        // With no text, the tip is hidden and the event marked ignored. True is still returned, so
        // QWidget::event does not show the widget's own tool tip.
        if (Text.isEmpty()) {
            QToolTip::hideText();
            Event->ignore();
        } else {
            // The tip is tied to the hot spot's widget rectangle, so Qt hides it once the mouse
            // leaves that area.
            QToolTip::showText(Help->globalPos(), Text, this, FromPicture(HotSpot->Rect()));
        }
        return true;
    }
    return QWidget::event(Event);
}

void THotSpotImage::keyPressEvent(QKeyEvent* Event)
{
    // Any key brings the focus ring back.
    FKeyboardFocus = true;
    update();
    switch (Event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // With nothing focused, these keys go on to the base class.
        if (THotSpot* Focused = FocusHotSpot()) {
            ClickHotSpot(Focused);
            return;
        }
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        // Wraps around: with 3 hot spots, Right from index 2 goes to 0, and from -1 (none focused)
        // it also goes to 0.
        if (!FHotSpots.empty()) SetFocusIndex((FFocusIndex + 1) % HotSpotCount());
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
        // With 3 hot spots, Left from index 0 goes to (0 + 3 - 1) % 3 = 2.
        if (!FHotSpots.empty()) SetFocusIndex((FFocusIndex + HotSpotCount() - 1) % HotSpotCount());
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(Event);
}

void THotSpotImage::focusInEvent(QFocusEvent* Event)
{
    // Tab enters at the first hot spot and Shift+Tab at the last. Other reasons keep the focus
    // index, or pick the first when there is none, without showing the ring.
    if (Event->reason() == Qt::TabFocusReason) {
        SetFocusIndex(0);
        FKeyboardFocus = true;
    } else if (Event->reason() == Qt::BacktabFocusReason) {
        SetFocusIndex(HotSpotCount() - 1);
        FKeyboardFocus = true;
    } else if (FFocusIndex < 0 && !FHotSpots.empty())
        SetFocusIndex(0);
    QWidget::focusInEvent(Event);
    update();
}

void THotSpotImage::focusOutEvent(QFocusEvent* Event)
{
    QWidget::focusOutEvent(Event);
    update();
}

bool THotSpotImage::focusNextPrevChild(bool Next)
{
    // Tab walks the hot spots first and leaves the picture after the last.
    const int Index = FFocusIndex + (Next ? 1 : -1);
    // With 3 hot spots, Tab at index 1 moves to 2 here. At index 2 the next index, 3, is out of
    // range, so the base class moves the focus on.
    if (hasFocus() && Index >= 0 && Index < HotSpotCount()) {
        FKeyboardFocus = true;
        SetFocusIndex(Index);
        return true;
    }
    const bool Moved = QWidget::focusNextPrevChild(Next);
    // Alone in its window the picture keeps the focus: start over.
    if (hasFocus()) SetFocusIndex(Next ? 0 : HotSpotCount() - 1);
    return Moved;
}
