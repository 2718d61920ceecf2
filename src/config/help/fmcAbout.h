#pragma once
// The about box: a balloon-shaped borderless window with the program's
// picture, version, product links and legal notice. The start-up splash is
// the same window. A click anywhere but on a link closes it.
#include <QDialog>
#include <QLabel>

#include <functional>

// A label that shows its text as a link and reports clicks on it.
class TLinkLabel : public QLabel {
public:
    explicit TLinkLabel(QWidget* Parent = nullptr);
    std::function<void()> OnClick;

protected:
    void mousePressEvent(QMouseEvent* Event) override;
    void mouseReleaseEvent(QMouseEvent* Event) override;
};

class TfmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TfmAbout(QWidget* Owner = nullptr);

    static constexpr int DesignWidth = 410;
    static constexpr int DesignHeight = 310;
    // The balloon: corner ellipse size and how far the pointer reaches below
    // the body.
    static constexpr int BalloonEllipse = 25;
    static constexpr int BalloonIndent = 20;

    QWidget* imgBack;
    QLabel* lblVersion;
    TLinkLabel* lblProdPage;
    TLinkLabel* lblForum;

    // The program's version, "major.minor.patch.build".
    static QString GetVer();
    void lblProdPageClick();
    void lblForumClick();

protected:
    void mouseReleaseEvent(QMouseEvent* Event) override;
    void showEvent(QShowEvent* Event) override;

private:
    void FormClick();
};
