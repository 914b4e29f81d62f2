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

    // Appends the pointer (the image's) and sets the scroll range to count - visible rows; repaints. The
    // thumbnail is drawn as it is given: nothing of it is looked up or changed.
    void AddThumb(CThumb* thumb);
    // The dialog's current image: called with the row of a click on a thumbnail that is no CT volume.
    std::function<void(int)> m_onCurrentThumb;

    // ---- handlers (the events call them; tests may too) ----
    // A press of either button at a client point.
    void OnButtonDown(const QPoint& pt);
    // One wheel turn (delta as the wheel reports it, 120 a notch).
    void OnMouseWheel(int delta);

    // The folder and name prefix of a CT volume's slice files; empty when the thumbnail does not tell.
    static QString SliceBaseOf(const CThumb* thumb);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    // Steps the current CT volume ten slices; false when the slice file is not there.
    bool StepSlice(CThumb* thumb, int delta);
};
