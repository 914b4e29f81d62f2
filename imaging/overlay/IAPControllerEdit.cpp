/*
 * Turns mouse input into selection, dragging and creation of overlay objects, and takes objects
 * out again. Client positions are converted to world coordinates before any object is tested or
 * changed. A press picks an object or starts a drag, moves are passed on according to the drag
 * mode while this controller holds the capture, and the release ends the drag. The list order is
 * the drawing order, so searches favour objects near its end. Removal normally only moves objects
 * to the discarded list; DeleteObject also frees that list.
 */
#include "IAPController.h"

#include <QCursor>
#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace {
// The controller holding the mouse capture (one for the whole process, like the window capture).
IAPController* g_pCaptureHolderEdit = nullptr;

bool InList(const std::vector<IAPObject*>& list, const IAPObject* o)
{
    return std::find(list.begin(), list.end(), o) != list.end();
}
}  // namespace

bool IAPController::HasCapture() const { return g_pCaptureHolderEdit == this; }

// Does nothing when another controller holds the capture, so destroying one controller cannot
// break off a drag in another.
void IAPController::ReleaseCaptureIfHeld()
{
    if (g_pCaptureHolderEdit == this) {
        g_pCaptureHolderEdit = nullptr;
        g_nDragMode = 0;
    }
}

// ---------------------------------------------------------------- queries

IAPObject* IAPController::FindObjectAt(float x, float y)
{
    IAPObject* found = nullptr;
    // The search does not stop at the first hit: the last match is the one drawn on top.
    // Coordinates are world units.
    for (IAPObject* o : m_objects)
        if (o->HitTest(x, y))
            found = o;
    return found;
}

IAPObject* IAPController::FindObjectNear(float x, float y)
{
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) {
        IAPObject* o = *it;
        // Probes the outline right, left, below and above at distances 0 to 9, so x = 100 is tried
        // from 91 to 109. Objects are taken from the top down, and the first within reach wins
        // even if a lower one is closer.
        for (int d = 0; d <= 9; ++d) {
            const float fd = float(d);
            if (o->HitTestOutline(x + fd, y) || o->HitTestOutline(x - fd, y) || o->HitTestOutline(x, y + fd) ||
                o->HitTestOutline(x, y - fd))
                return o;
        }
    }
    return nullptr;
}

void IAPController::SelectObjectsInRect(std::vector<unsigned>& out, float left, float top, float right, float bottom)
{
    const PointF lt = ClientToWorld(left, top);
    const PointF rb = ClientToWorld(right, bottom);
    out.clear();
    m_nSelectedCount = 0;
    // Goes from the last object to the first, so out holds falling indexes. They point into
    // m_objects as it is now and go stale when the list is sorted or an object is removed.
    // m_pCurrentObject is not changed.
    for (size_t i = m_objects.size(); i-- > 0;) {
        IAPObject* o = m_objects[i];
        if (o->IsInsideRect(lt.X, lt.Y, rb.X, rb.Y)) {
            o->m_bSelected = true;
            out.push_back(unsigned(i));
            ++m_nSelectedCount;
        } else {
            o->m_bSelected = false;
        }
    }
    Invalidate();
}

void IAPController::SetOwnerCursor(Qt::CursorShape shape)
{
    m_lastCursor = shape;
    if (m_hOwnerWnd)
        m_hOwnerWnd->setCursor(shape);
}

bool IAPController::UpdateCursor()
{
    const QPoint c = CursorClientPos();
    return UpdateCursorAt(c.x(), c.y());
}

// Handles of the current object come first, then the inside of an object, then the current
// object's outline. The result is false only for the plain arrow.
bool IAPController::UpdateCursorAt(int x, int y)
{
    const PointF w = ClientToWorld(float(x), float(y));
    if (m_pCurrentObject) {
        const int n = m_pCurrentObject->HitTestHandle(w.X, w.Y);
        if (n != 0) {
            m_pCurrentObject->m_nHitHandle = n;
            // Indexed by handle number: 1 to 8 are the sizing handles, row by row from top left to
            // bottom right, and 9 is the rotation handle. Entry 0 is not reached, since 0 means no
            // handle was hit.
            static const Qt::CursorShape shapes[10] = {
                Qt::ArrowCursor, Qt::SizeFDiagCursor, Qt::SizeVerCursor, Qt::SizeBDiagCursor, Qt::SizeHorCursor,
                Qt::SizeHorCursor, Qt::SizeBDiagCursor, Qt::SizeVerCursor, Qt::SizeFDiagCursor, Qt::SizeHorCursor};
            SetOwnerCursor(shapes[n]);
            return true;
        }
    }
    if (FindObjectAt(w.X, w.Y)) {
        SetOwnerCursor(Qt::SizeAllCursor);
        return true;
    }
    if (m_pCurrentObject && m_pCurrentObject->HitTestOutline(w.X, w.Y)) {
        SetOwnerCursor(Qt::CrossCursor);
        return true;
    }
    SetOwnerCursor(Qt::ArrowCursor);
    return false;
}

// ---------------------------------------------------------------- mouse

int IAPController::OnLButtonDown(int x, int y)
{
    // With a current object, handles are tested before the inside, as they may overlap it. Picking
    // another object only selects it and takes no capture, so a drag needs a further press.
    const PointF w = ClientToWorld(float(x), float(y));
    if (m_pCurrentObject) {
        const int n = m_pCurrentObject->HitTestHandle(w.X, w.Y);
        if (n == 9) {
            m_ptDragLast = w;
            g_nDragMode = 3;
            g_pCaptureHolderEdit = this;
            return 0;
        }
        if (n >= 1 && n <= 8) {
            m_nGrabbedHandle = n;
            // ResizeCurrentObject compares positions in the object's own frame, so the starting
            // point is stored in that frame. Moving and rotating store it in world coordinates.
            m_ptDragLast = m_pCurrentObject->ToObjectFrame(w);
            g_nDragMode = 2;
            g_pCaptureHolderEdit = this;
            return 0;
        }
        if (FindObjectAt(w.X, w.Y)) {
            m_ptDragLast = w;
            g_nDragMode = 1;
            g_pCaptureHolderEdit = this;
            return 0;
        }
    }
    IAPObject* hit = FindObjectNear(w.X, w.Y);
    if (!hit) {
        if (m_pCurrentObject) {
            const bool wasSelected = m_pCurrentObject->m_bSelected;
            m_pCurrentObject->m_bSelected = false;
            m_pCurrentObject->m_nOrder += 1;
            if (wasSelected)
                Invalidate();
        }
        m_pCurrentObject = nullptr;
        return 0;
    }
    if (hit == m_pCurrentObject)
        return 0;
    if (m_pCurrentObject) {
        m_pCurrentObject->m_bSelected = false;
        m_pCurrentObject->m_nOrder += 1;
    }
    // Higher orders come first in the list, so lowering the order moves the object towards the
    // end, where it is drawn later and found first. Of two objects with order 0, the one hit gets
    // -1 and ends up on top. Losing the selection to another object adds the 1 back.
    hit->m_nOrder -= 1;
    hit->m_bSelected = true;
    std::stable_sort(m_objects.begin(), m_objects.end(), CompareObjectOrder);
    m_pCurrentObject = hit;
    Invalidate();
    return 0;
}

void IAPController::OnMouseMove(int x, int y)
{
    const PointF w = ClientToWorld(float(x), float(y));
    // A freehand stroke collects points without the capture, but only while the owner keeps
    // m_bFreeDrawing set; BeginFreeDraw sets just the tool mode.
    if (m_bFreeDrawing && m_nToolMode == 4) {
        if (m_pFreeObject) {
            m_pFreeObject->m_bDrawing = true;
            m_pFreeObject->AddPoint(w);
        }
        return;
    }
    if (!HasCapture())
        return;
    switch (g_nDragMode) {
    case 1: MoveCurrentObject(w); break;
    case 2: ResizeCurrentObject(w); break;
    case 3: RotateCurrentObject(w); break;
    default: break;
    }
    if (m_pCurrentObject && m_bRulerCreating && QByteArray(m_pCurrentObject->GetTypeName()) == "IAPRulerLabel") {
        // While a new ruler is being dragged out, its caption stays 30 units to the right of the
        // start point. The flag is cleared on release, after which the caption is no longer
        // pinned.
        auto* r = static_cast<IAPRulerLabel*>(m_pCurrentObject);
        r->m_ptCaption = PointF{r->m_ptStart.X + 30.0f, r->m_ptStart.Y};
    }
    Invalidate();
}

void IAPController::MoveCurrentObject(PointF w)
{
    // Moves by the step since the last event, not since the press, so the drag point must be
    // brought forward each time.
    const PointF d{w.X - m_ptDragLast.X, w.Y - m_ptDragLast.Y};
    m_ptDragLast = w;
    if (m_pCurrentObject)
        m_pCurrentObject->Move(d.X, d.Y);
}

void IAPController::ResizeCurrentObject(PointF w)
{
    IAPObject* o = m_pCurrentObject;
    if (!o)
        return;
    // Working in the object's frame lets a rotated box be resized along its own sides.
    const PointF q = o->ToObjectFrame(w);
    const float Dx = m_ptDragLast.X - q.X, Dy = m_ptDragLast.Y - q.Y;
    float dx = 0, dy = 0, dw = 0, dh = 0;
    // The size changes by twice the pointer's step and the corner by one step the other way, which
    // keeps the centre in place. Dragging right handle 5 from x = 100 to 104 gives Dx = -4, hence
    // dx = -4 and dw = 8.
    switch (m_nGrabbedHandle) {
    case 1: dx = -Dx; dw = 2 * Dx; dy = -Dy; dh = 2 * Dy; break;
    case 2: dy = -Dy; dh = 2 * Dy; break;
    case 3: dx = Dx; dw = -2 * Dx; dy = -Dy; dh = 2 * Dy; break;
    case 4: dx = -Dx; dw = 2 * Dx; break;
    case 5: dx = Dx; dw = -2 * Dx; break;
    case 6: dx = -Dx; dw = 2 * Dx; dy = Dy; dh = -2 * Dy; break;
    case 7: dy = Dy; dh = -2 * Dy; break;
    case 8: dx = Dx; dw = -2 * Dx; dy = Dy; dh = -2 * Dy; break;
    default: break;
    }
    // A step that would leave a side under 10 is dropped whole for that axis, not shortened: width
    // 12 with dw = -4 would be 8, so it stays 12. The other axis still changes.
    if (o->m_rect.Width + dw < 10.0f)
        dx = dw = 0;
    if (o->m_rect.Height + dh < 10.0f)
        dy = dh = 0;
    o->Resize(dx, dy, dw, dh);
    m_ptDragLast = q;
}

void IAPController::RotateCurrentObject(PointF w)
{
    IAPObject* o = m_pCurrentObject;
    if (!o)
        return;
    const PointF c = o->BoxCentre();
    // Measures the angle from straight up, towards smaller Y, growing to the right. A pointer
    // level with the centre on its right gives 90; on its left atan2 gives -90, which becomes 270.
    float angle = std::atan2(w.X - c.X, -(w.Y - c.Y)) * 180.0f / kOverlayPi;
    if (angle < 0)
        angle += 360.0f;
    if (o->m_bRotatable)
        o->SetAngle(angle);
}

void IAPController::OnLButtonUp()
{
    // The stroke ends here only if the owner has cleared m_bFreeDrawing before passing on the
    // release; otherwise tool mode 4 stays on.
    if (!m_bFreeDrawing && m_nToolMode == 4) {
        if (m_pCurrentObject)
            m_pCurrentObject->m_bSelected = false;
        m_pCurrentObject = nullptr;
        Invalidate();
        m_nToolMode = 0;
    }
    if (g_nDragMode == 2 && m_pCurrentObject)
        Invalidate();
    m_bRulerCreating = false;
    g_nDragMode = 0;
    g_pCaptureHolderEdit = nullptr;
}

// ---------------------------------------------------------------- creation

IAPRect* IAPController::AddRect(const QRect& client, uint32_t argb, float angle)
{
    Deselect();
    const PointF lt = ClientToWorld(float(client.left()), float(client.top()));
    // QRect's right() is one less than the Windows RECT right edge
    const PointF rb = ClientToWorld(float(client.left() + client.width()), float(client.top() + client.height()));
    // The world corners are cut to whole units. The controller owns the new object, so the caller
    // must not delete the returned pointer; this holds for the other creating methods too.
    auto* r = new IAPRect(int(lt.X), int(lt.Y), int(rb.X), int(rb.Y));
    r->m_frameColor = argb;
    r->m_fAngle = angle;
    r->m_pWorld = this;
    // Called after angle and world are set, so that the path is built from the final values.
    r->UpdatePath();
    m_objects.push_back(r);
    m_pCurrentObject = r;
    Invalidate();
    return r;
}

IAPImage* IAPController::AddImage(const QString& path, int x, int y)
{
    Deselect();
    const PointF w = ClientToWorld(float(x), float(y));
    auto* img = new IAPImage(int(w.X), int(w.Y), path);
    img->m_pWorld = this;
    img->UpdatePath();
    img->m_bSelected = true;
    m_objects.push_back(img);
    m_pCurrentObject = img;
    Invalidate();
    return img;
}

IAPRulerLabel* IAPController::AddRulerLabel(int x, int y)
{
    Deselect();
    m_bRulerCreating = true;
    const PointF p = ClientToWorld(float(x), float(y));
    // Both ends start at the pressed point, so the ruler has no length yet; the caption begins 10
    // units to the right and 10 further along Y.
    auto* r = new IAPRulerLabel(p.X, p.Y, p.X, p.Y, p.X + 10.0f, p.Y + 10.0f);
    r->m_pWorld = this;
    r->HitTestOutline(p.X, p.Y);
    r->m_bSelected = true;
    m_objects.push_back(r);
    m_pCurrentObject = r;
    Invalidate();
    return r;
}

IAPFree* IAPController::BeginFreeDraw(int x, int y, uint32_t argb, int penWidth)
{
    Deselect();
    const PointF p = ClientToWorld(float(x), float(y));
    auto* f = new IAPFree(p.X, p.Y, argb, penWidth);
    f->m_pWorld = this;
    f->m_bSelected = true;
    m_objects.push_back(f);
    // OnMouseMove adds its points to this object, and tool mode 4 sends mouse moves there.
    m_pFreeObject = f;
    m_pCurrentObject = f;
    m_nToolMode = 4;
    return f;
}

// ---------------------------------------------------------------- removal

void IAPController::ForgetIfCurrent(IAPObject* obj)
{
    // Both shortcuts are cleared when their object leaves the list, since it may be freed at the
    // next clean-up.
    if (m_pCurrentObject == obj)
        m_pCurrentObject = nullptr;
    if (m_pFreeObject == obj)
        m_pFreeObject = nullptr;
}

void IAPController::Discard(IAPObject* obj)
{
    // Moves the object from the live to the discarded list without freeing it, so a pointer the
    // owner still holds stays valid until the discarded objects are freed.
    m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), obj), m_objects.end());
    m_discarded.push_back(obj);
    ForgetIfCurrent(obj);
    // no live object keeps a link to an object that may be freed
    for (IAPObject* o : m_objects)
        o->m_linked.erase(std::remove(o->m_linked.begin(), o->m_linked.end(), obj), o->m_linked.end());
}

// Takes out the object and whatever it links to, directly or through others. The result is true
// even for null or an object not in the list, so it does not tell whether something was removed.
bool IAPController::RemoveObject(IAPObject* obj)
{
    if (!obj || !InList(m_objects, obj))
        return true;
    // Linked objects may link back (or in a ring): each object is taken out once.
    std::vector<IAPObject*> pending{obj};
    std::unordered_set<IAPObject*> seen;
    while (!pending.empty()) {
        IAPObject* o = pending.back();
        pending.pop_back();
        // Membership is checked by comparing pointers before the object is touched, so a link to
        // something no longer listed is not followed. With A and B linking to each other, A goes
        // first, then B, and the loop ends.
        if (!seen.insert(o).second || !InList(m_objects, o))
            continue;
        const std::vector<IAPObject*> links = o->m_linked;
        Discard(o);
        for (IAPObject* l : links)
            if (l != o && InList(m_objects, l))
                pending.push_back(l);
    }
    Invalidate();
    return true;
}

bool IAPController::DeleteObject(IAPObject* obj)
{
    // Holds the lock so that no painting under the same lock meets a freed object. The whole
    // discarded list is freed, not only obj, so pointers to objects removed earlier become invalid
    // as well.
    Lock();
    RemoveObject(obj);
    DeleteIAPObjects(m_discarded);
    Unlock();
    return true;
}

void IAPController::RemoveAllObjects()
{
    // Links are not cut as in Discard, because no live object is left that could hold one. The
    // memory is freed later with the discarded list.
    const std::vector<IAPObject*> all = m_objects;
    for (IAPObject* o : all)
        m_discarded.push_back(o);
    m_objects.clear();
    m_nSelectedCount = 0;
    m_pCurrentObject = nullptr;
    m_pFreeObject = nullptr;
    Invalidate();
}

void IAPController::RemoveLastObject()
{
    if (m_objects.empty())
        return;
    // Takes the end of the list, the object drawn last; after a selection has sorted the list,
    // that need not be the newest one. Linked objects stay.
    Discard(m_objects.back());
    Invalidate();
}

// Affects the current object only; flags set by SelectObjectsInRect on other objects remain until
// DeselectAll.
void IAPController::Deselect()
{
    if (!m_pCurrentObject)
        return;
    m_pCurrentObject->m_bSelected = false;
    m_pCurrentObject = nullptr;
    Invalidate();
}

void IAPController::DeselectAll()
{
    m_nSelectedCount = 0;
    if (m_objects.empty())
        return;
    for (IAPObject* o : m_objects)
        o->m_bSelected = false;
    if (m_pCurrentObject) {
        m_pCurrentObject = nullptr;
        Invalidate();
    }
}
