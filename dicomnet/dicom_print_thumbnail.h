#pragma once
// The thumbnail strip of the film print dialog: one 100-pixel row per image the dialog was opened with, numbered
// from 1 with the study date under each picture. A click selects a row and tells the dialog which image is current
// (not for a CT volume); the wheel scrolls the strip, or on a CT volume steps through its slices ten at a time and
// shows the slice in the same row. It draws the images' own thumbnails and owns only the slice thumbnails it made.
#include "CSWThumbWnd.h"

#include <functional>

class dicom_print_thumbnail : public CSWThumbWnd {
    Q_OBJECT
public:
    explicit dicom_print_thumbnail(QWidget* parent = nullptr);
    ~dicom_print_thumbnail() override;

    // Appends the pointer (the image's) and sets the scroll range to count - visible rows; repaints.
    void AddThumb(CThumb* thumb);
    // The dialog's current image: called with the row of a click on a thumbnail that is no CT volume.
    std::function<void(int)> m_onCurrentThumb;

    // ---- handlers (the events call them; tests may too) ----
    void OnButtonDown(const QPoint& pt);
    void OnMouseWheel(int delta);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
};
