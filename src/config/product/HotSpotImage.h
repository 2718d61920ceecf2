#pragma once
// A picture with named hot spots on it: the product pictures use it to let
// the user pick a part of the device. The picture keeps its proportions and
// scales to the room it is given, its hot spots with it.
#include <QColor>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class THotSpotImage;

enum class THotSpotShape { Rectangle, Ellipse };

// One named area of the picture. Geometry is in picture pixels.
class THotSpot {
public:
    const QString& Name() const { return FName; }
    int ID() const { return FID; }
    // Hint as stored; "\r\n" marks a line break of the tool tip.
    const QString& Hint() const { return FHint; }
    THotSpotShape Shape() const { return FShape; }
    const QRect& Rect() const { return FRect; }

    bool Selected() const { return FSelected; }
    void SetSelected(bool Value);
    // Drawn pressed: set while the mouse button is held on the hot spot.
    bool Down() const { return FDown; }
    void SetDown(bool Value);
    bool Hovered() const;

    // An invalid colour draws nothing for that state.
    QColor HoverColor{255, 212, 0};
    QColor ClickColor{128, 128, 128};
    QColor SelectColor{229, 57, 53};

    bool Contains(const QPoint& PicturePos) const;
    THotSpotImage* Owner() const { return FOwner; }

private:
    friend class THotSpotImage;
    THotSpot(THotSpotImage* Owner, QString Name, int Id, QString Hint, THotSpotShape Shape, QRect Rect);

    THotSpotImage* FOwner;
    QString FName;
    int FID;
    QString FHint;
    THotSpotShape FShape;
    QRect FRect;
    bool FSelected = false;
    bool FDown = false;
};

class THotSpotImage : public QWidget {
    Q_OBJECT
public:
    explicit THotSpotImage(QWidget* Parent = nullptr);
    ~THotSpotImage() override;

    // Loads an SVG (or any image Qt reads) whose hot spots are given in
    // pixels of a picture of Size. It shows at that size when there is room,
    // smaller (down to a third) when there is not, centred at the top.
    void SetPicture(const QString& FileName, const QSize& Size);
    const QString& PictureFile() const { return FPictureFile; }
    QSize PictureSize() const { return FPictureSize; }

    THotSpot* AddHotSpot(const QString& Name, int Id, const QString& Hint, const QRect& Rect,
                         THotSpotShape Shape = THotSpotShape::Rectangle);
    int HotSpotCount() const { return static_cast<int>(FHotSpots.size()); }
    THotSpot* HotSpot(int Index) const;
    // Exact, case-sensitive name match; the first such hot spot.
    THotSpot* FindHotSpot(const QString& Name) const;
    // The first hot spot (in the order they were added) under a point.
    THotSpot* HotSpotAt(const QPoint& Pos) const;
    int IndexOf(const THotSpot* HotSpot) const;
    THotSpot* HoverHotSpot() const { return FHover; }
    THotSpot* FocusHotSpot() const;

    // Off: hot spots are drawn with no colour in any state.
    bool ShowHighlights() const { return FShowHighlights; }
    void SetShowHighlights(bool Value);
    // Off: the normal arrow stays over hot spots.
    bool HandCursor() const { return FHandCursor; }
    void SetHandCursor(bool Value);
    // On: selecting a hot spot unselects the others, so the picture never
    // shows two parts as chosen while only one is being edited.
    bool ExclusiveSelection() const { return FExclusiveSelection; }
    void SetExclusiveSelection(bool Value) { FExclusiveSelection = Value; }

    // Toggles the hot spot's selection and reports the click, as a mouse
    // click or the space key does.
    void ClickHotSpot(THotSpot* HotSpot);

    // Where the picture is drawn, in widget pixels, and its scale.
    QRectF PictureRect() const;
    qreal Scale() const;
    // Widget and picture coordinates.
    QPoint ToPicture(const QPointF& WidgetPos) const;
    QRect FromPicture(const QRect& PictureRect) const;
    // Unselects every hot spot, as a picture freshly shown has none chosen.
    void ClearSelection();

    QSize sizeHint() const override { return FPictureSize; }
    QSize minimumSizeHint() const override;

signals:
    void HotSpotClick(THotSpot* HotSpot);

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mouseMoveEvent(QMouseEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void leaveEvent(QEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    bool event(QEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    bool focusNextPrevChild(bool Next) override;

private:
    friend class THotSpot;
    void HotSpotChanged(THotSpot* HotSpot, bool SelectedNow);
    void SetHover(THotSpot* HotSpot);
    void SetFocusIndex(int Index);
    void UpdateCursor();
    void UpdateFocusPolicy();
    const QPixmap& Picture(const QSize& Size);
    void UpdateHotSpot(const THotSpot* HotSpot, int Margin);
    void PaintHotSpot(QPainter& Painter, const THotSpot& HotSpot) const;

    QString FPictureFile;
    QSize FPictureSize;
    QPixmap FPicture;
    qreal FPictureRatio = 0;
    QSize FRenderedSize;
    std::vector<std::unique_ptr<THotSpot>> FHotSpots;
    THotSpot* FHover = nullptr;
    THotSpot* FPressed = nullptr;
    int FFocusIndex = -1;
    bool FShowHighlights = true;
    bool FHandCursor = true;
    bool FExclusiveSelection = true;
    // The focus ring is for keyboard users only.
    bool FKeyboardFocus = false;
};
