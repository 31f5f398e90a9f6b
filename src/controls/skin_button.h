// CSkinButton: an owner-drawn push, check or radio button whose looks (normal, pressed, hover,
// disabled, focused) are skin bitmaps, optionally cut to a shape by a sixth bitmap. It keeps its own
// hover and check state and reports clicks to its parent as WM_COMMAND with BN_CLICKED.
//
// Also the bitmap helpers the button draws with: image size, drawing in copy/stretch/tile mode through
// an optional shape mask, and a window region from a shape bitmap by key colour.
#pragma once

#include "controls/ctrl_wnd.h"

#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QString>

class CSkinButton : public CCtrlWnd {
public:
    CSkinButton();

    // Creates the button as a child of pParent. dwStyle decides the kind: BS_AUTOCHECKBOX makes a check
    // button, BS_AUTORADIOBUTTON a radio button, anything else a push button; WS_GROUP starts a group
    // of radio buttons among the parent's children; WS_DISABLED creates it disabled.
    BOOL Create(const char* text, DWORD dwStyle, const RECT& rect, QWidget* pParent, UINT nID);

    void SetBitmaps(UINT nNormal, UINT nPressed, UINT nHover, UINT nDisabled, UINT nFocus = 0, UINT nShape = 0,
                    int nDrawMode = 1, int nDrawEdge = 0, int nFocusInset = 0);
    void SetToolTipText(const char* text);

    // BM_SETCHECK, BM_GETCHECK, BM_SETSTATE, BM_GETSTATE and 0x500 (uncheck, from a radio button of the
    // same group).
    LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    UINT GetDlgCtrlID() const { return m_nID; }
    DWORD GetStyle() const { return m_dwStyle; }
    int GetKind() const { return m_nKind; }
    BOOL IsHover() const { return m_bHover; }
    const QRegion& GetShapeRegion() const { return m_rgnShape; }

    // Bitmap helpers.
    static int BitmapWidth(const QPixmap& bmp) { return bmp.width(); }
    static int BitmapHeight(const QPixmap& bmp) { return bmp.height(); }
    // Draws bmp over rect in fill mode 0 (copy unscaled from the image's top-left corner, clipped), 1
    // (stretch the whole image) or 2 (tile). With a shape image, the target keeps its pixels where the
    // shape is white and shows the image where it is black (the shape is placed like the image).
    static void DrawBitmap(QPainter& p, const QPixmap& bmp, const QRect& rect, int nMode,
                           const QPixmap& shape = QPixmap());
    static void TileBitmap(QPainter& p, const QPixmap& bmp, const QRect& rect);
    // The pixels of bmp whose colour differs from crKey, in the image's coordinates.
    static QRegion CreateRegionFromBitmap(const QImage& bmp, COLORREF crKey);

protected:
    void PreSubclassWindow();
    void DrawItem(QPainter& p);
    bool IsOverButton(const QPoint& pos) const;
    void SetPushed(bool bPushed);
    void Click();
    void ToggleFromUser();

    void OnMouseMove(UINT nFlags, POINT pt) override;
    void OnMouseLeave();
    void OnLButtonDown(UINT nFlags, POINT pt) override;
    void OnLButtonUp(UINT nFlags, POINT pt) override;
    void OnKillFocus();

    void OnPaint() override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QWidget* NextGroupItem(QWidget* from) const;

    UINT m_nID = 0;
    DWORD m_dwStyle = 0;
    QString m_strText;
    bool m_bChecked = false;
    int m_nKind = 0;
    bool m_bHover = false;
    bool m_bTracking = false;
    bool m_bPushed = false;  // the button's pushed state (BST_PUSHED): pressed look while tracking
    QPixmap m_bmpNormal;
    QPixmap m_bmpPressed;
    QPixmap m_bmpDisabled;
    QPixmap m_bmpShape;
    QPixmap m_bmpHover;
    QPixmap m_bmpFocus;
    int m_nFocusInset = 0;
    COLORREF m_crText;
    QRegion m_rgnShape;
    BOOL m_bDrawEdge = FALSE;
    int m_nDrawMode = 1;
};
