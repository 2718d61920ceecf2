#pragma once
// The on-screen keyboard of the keyboard page: the user clicks modifiers
// (they turn red) and then a final key (all turn green); the combination is
// handed to the listener as a key action. It never types into other windows.
#include <QColor>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "shell/umcColors.h"
#include "editor/umcKeyMap.h"

class TMCTouchKeyboard;

using TMCTouchSelectKeysEvent = std::function<void(TMCTouchKeyboard* Sender, const TKeyBoardAction& Action)>;

class TMCTouchKeyboard : public QWidget {
    Q_OBJECT
public:
    struct TKey {
        QString Caption;
        QRect Rect;
        QColor Color;
        // A Windows virtual-key code, or the caption's character code.
        int Value = 0;
        bool Special = false;
        // The key-map entry the key stands for.
        const TKeyMap* Entry = nullptr;
    };
    // A selected key and the colour it had before it was selected.
    struct TKeyColor {
        int Index;
        QColor Color;
    };

    static constexpr quint32 SpecialKeyColor = 0xA0A0A0;
    static constexpr quint32 KeyColor = 0xC0C0C0;
    static constexpr quint32 CompleteColor = 0x00FF00;
    static constexpr quint32 IncompleteColor = 0x0000FF;

    explicit TMCTouchKeyboard(QWidget* Owner = nullptr);

    // Shows a key action: selects, in order, the key of each used usage
    // that has one; complete when at least one was found.
    void SetKeyboardAction(const TKeyBoardAction& Action);
    const TKeyBoardAction& KeyboardAction() const { return FKeyboardAction; }

    TMCTouchSelectKeysEvent OnSelectKeys;

    // A click on the key with this index (what a mouse click on it does).
    void TouchKeyboardOnKeyClick(int Index);

    const std::vector<TKey>& Keys() const { return FKeys; }
    // Index of the n-th key (from 0) with this caption, -1 when there is none.
    int FindKey(const QString& Caption, int Occurrence = 0) const;
    // Index of the key at a point, -1 when there is none.
    int KeyAt(const QPoint& Point) const;
    const std::vector<TKeyColor>& SelectedKeys() const { return FSelectedKeys; }
    bool ValidKeys() const { return FValidKeys; }

    QSize sizeHint() const override { return FSize; }
    QSize minimumSizeHint() const override { return FSize; }

protected:
    void paintEvent(QPaintEvent* Event) override;
    void mousePressEvent(QMouseEvent* Event) override;

private:
    void BuildTouchKeyboard();
    void ClearSelection();
    void SelectKey(int Index);
    void ColorSelection(const QColor& Color);
    void DoSelectKeys();

    std::vector<TKey> FKeys;
    std::vector<TKeyColor> FSelectedKeys;
    bool FValidKeys = false;
    TKeyBoardAction FKeyboardAction;
    QSize FSize;
};
