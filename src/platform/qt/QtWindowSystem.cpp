/*
 * Binds the program's form model to Qt widgets. Each loaded Form gets a FormView that holds a
 * top-level FormWindow, whose scrolled page carries one Qt widget per control. Model changes reach
 * the screen only through sync passes, which compare each model field with the copy the view keeps
 * and touch a widget only where the two differ. A pass runs at once, when the throttle says it is
 * due, or from a single-shot timer. User input runs the other way: widget signals and overridden
 * events go through userEvent, which drops the event once the form is unloaded and otherwise runs
 * the handler through the shared dispatch. Modal shows and run() spin nested QEventLoops, which
 * hide and unload quit.
 */
#include "platform/qt/QtWindowSystem.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "start/Failure.h"
#include "start/Form.h"
#include "start/Layout.h"
#include "start/Text.h"
#include "ui/EntryText.h"

namespace tolvane {

namespace {

// The length is passed explicitly, so embedded NULs survive. CRLF is replaced before a lone CR, so
// "a\r\nb\rc" becomes "a\nb\nc"; the other order would turn "\r\n" into "\n\n".
QString qs(const std::string& s) {
    QString t = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

// Only red, green and blue are taken, so the result is always opaque.
QColor qc(const Color& c) { return QColor(c.r, c.g, c.b); }

// The windows were laid out for "MS Sans Serif" 8.25 pt, a narrow face: a label's text fits
// its width on one line only in a face of about the same width. The renderer asks for the
// design name; Qt's substitution table (set up once, below) turns it into the first of these
// faces that is installed.
constexpr const char* DesignFamily = layout::DesignFace;
// The list keeps the order layout::faces gives for Qt, because Qt uses the first installed face in
// it.
QStringList designSubstitutes() {
    QStringList faces;
    for (const auto& face : layout::faces(DesignFamily, layout::FaceTable::Qt))
        faces << QString::fromStdString(face);
    return faces;
}

// An empty name falls back to the design face and a size of zero or less to 8.25 pt. The SansSerif
// hint steers Qt's matching when no listed face is installed.
QFont toQFont(const Font& f) {
    QFont q(f.name.empty() ? QString::fromLatin1(DesignFamily) : QString::fromStdString(f.name));
    q.setStyleHint(QFont::SansSerif);
    q.setPointSizeF(f.size > 0 ? f.size : 8.25);
    q.setBold(f.bold);
    return q;
}

void drawWarning(QPainter& p) {
    // 38 x 40 pixels: a yellow triangle with a black exclamation mark.
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(19, 2);
    triangle.lineTo(36.5, 36);
    triangle.lineTo(1.5, 36);
    triangle.closeSubpath();
    p.setPen(QPen(QColor(40, 40, 40), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 210, 0));
    p.drawPath(triangle);
    // The bar and the dot are filled without an outline, so the pen is switched off before they
    // are drawn.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    QPainterPath bar;
    bar.moveTo(16.5, 12);
    bar.lineTo(21.5, 12);
    bar.lineTo(20.3, 26);
    bar.lineTo(17.7, 26);
    bar.closeSubpath();
    p.drawPath(bar);
    // The dot's centre is (19, 30.5), on the same vertical line as the triangle's apex and the
    // bar's middle.
    p.drawEllipse(QRectF(16.8, 28.3, 4.4, 4.4));
}

// The page of a form's window, which holds its controls: what the user sees of the window.
class FormPage : public QWidget {
  public:
    // Called after the base paint. load sets it to queue Form_Paint rather than run it here.
    std::function<void()> onPaint;

  protected:
    void paintEvent(QPaintEvent* e) override {
        QWidget::paintEvent(e);
        if (onPaint) onPaint();
    }
};

// The top-level window of a form. Its controls lie on a page in a scroll area, which scrolls
// only when the window is taller than the screen's work area.
class FormWindow : public QWidget {
  public:
    std::function<void()> onClose;
    // A child of the window, so Qt deletes it with the window.
    QScrollArea* scroll;
    // Owned by the scroll area once setWidget takes it. Its size comes from the model through
    // syncView and fitLabels, not from the window.
    FormPage* page;

    // Both scroll bars start off, and fitWindow turns the vertical one on only when the page does
    // not fit. With NoFocus on the scroll area, Tab moves among the controls and never stops on
    // the area itself.
    FormWindow() : scroll(new QScrollArea(this)), page(new FormPage) {
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        page->setAutoFillBackground(true);  // opaque, as the window was: text drawn alike
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        // Only the scroll area follows the window; the page keeps its fixed size, and any
        // difference becomes scrolling.
        scroll->setGeometry(rect());
        QWidget::resizeEvent(e);
    }
    void closeEvent(QCloseEvent* e) override {
        // Qt never closes the window itself. Only unload hides and deletes it, after the model
        // agrees.
        e->ignore();  // the model decides (Form_QueryUnload)
        if (onClose) onClose();
    }
};

// Qt's progress bar, which a screen reader knows with its value, drawn here: flat, in the
// model's colour, exactly as far as its value says; the frame around it is the track.
class FlatBar : public QProgressBar {
  public:
    QColor fill;

  protected:
    void paintEvent(QPaintEvent*) override {
        // An empty or inverted range draws nothing, which also keeps the division below from
        // dividing by zero.
        if (maximum() <= minimum()) return;
        QPainter p(this);
        // The product is taken in 64 bits before dividing. For example, a width of 200 and a range
        // of 0 to 400 with value 100 fills 200 * 100 / 400 = 50 pixels.
        const int filled = static_cast<int>(static_cast<qint64>(width()) * (value() - minimum()) /
                                            (maximum() - minimum()));
        p.fillRect(QRect(0, 0, filled, height()), fill);
    }
};

// A label that reports a left click only when the button is released inside it, so pressing and
// then dragging off cancels the click.
class ClickLabel : public QLabel {
  public:
    std::function<void()> onClick;

  protected:
    void mousePressEvent(QMouseEvent* e) override {
        // Accepting the left press makes the matching release come to this widget. Other buttons
        // keep QLabel's handling.
        if (e->button() == Qt::LeftButton)
            e->accept();
        else
            QLabel::mousePressEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
            e->accept();
            if (onClick) onClick();
        } else {
            QLabel::mouseReleaseEvent(e);
        }
    }
};

// Draws only the picture named "warning"; any other name leaves the box blank.
class PictureBox : public QWidget {
  public:
    QString picture;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (picture == QLatin1String("warning")) drawWarning(p);
    }
};

// A list with a check box per entry. The mouse does not move the selection itself: the
// model decides, and the next sync shows it.
class CheckListWidget : public QListWidget {
  public:
    // Receives the clicked row and whether the press fell on its check box; the model then decides
    // the tick and the selection.
    std::function<void(int row, bool onBox)> onPress;
    std::function<void()> onSpace;
    std::function<void()> onDblClick;

    // Builds the style option the way the view would for this item, so the rectangle matches the
    // check box the current style draws. A missing row gives an empty rectangle.
    QRect checkRect(int row) {
        QListWidgetItem* it = item(row);
        if (!it) return {};
        QStyleOptionViewItem opt;
        initViewItemOption(&opt);
        opt.rect = visualItemRect(it);
        opt.features |= QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
        opt.checkState = it->checkState();
        opt.text = it->text();
        return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
    }

  protected:
    void mousePressEvent(QMouseEvent* e) override {
        // Every press is accepted, so QListWidget never moves the current row or a tick on its
        // own. Presses with other buttons and presses below the last entry do nothing.
        e->accept();
        if (e->button() != Qt::LeftButton) return;
        QPoint pos = e->position().toPoint();
        QModelIndex index = indexAt(pos);
        if (!index.isValid()) return;
        QRect box = checkRect(index.row());
        // A press up to 2 pixels to the right of the box still counts as on it. For example, with
        // the box's right edge at 20, x = 22 toggles the tick and x = 23 only selects.
        bool onBox = pos.x() <= box.right() + 2;
        if (onPress) onPress(index.row(), onBox);
    }
    // Swallowed as well, so a drag cannot select rows behind the model's back.
    void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }
    void mouseMoveEvent(QMouseEvent* e) override { e->accept(); }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        // The first press of the pair has acted already; the second moves no further tick.
        e->accept();
        if (onDblClick) onDblClick();
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Space goes to the model instead of the list's own toggling. Other keys reach
        // QListWidget, so the arrow keys move the current row and currentRowChanged reports it.
        if (e->key() == Qt::Key_Space) {
            e->accept();
            if (onSpace) onSpace();
            return;
        }
        QListWidget::keyPressEvent(e);
    }
};

// A fully transparent 16 x 16 icon, so a form without an icon shows an empty slot rather than a
// default one.
QIcon blankIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    return QIcon(pm);
}

// The view's record of one control: what it last showed, plus its widget, which its Qt parent
// owns.
struct ControlView : layout::ControlState {
    QWidget* widget = nullptr;
    std::string accessibleName;
};

}  // namespace

// window is a QPointer, so it reads null once Qt deletes the window. modalLoops holds the nested
// loops now waiting in show() on this form.
struct FormView : layout::FormState<ControlView> {
    QPointer<FormWindow> window;
    std::vector<QEventLoop*> modalLoops;
};

// The shared HandlerDispatch runs every handler. This class supplies its reporting, its
// end-of-dispatch cleanup and its two drawing hooks.
struct QtWindowSystem::Impl : layout::HandlerDispatch {
    // Used until the constructor reads the primary screen's logical DPI.
    double dpi = 96;
    std::vector<std::shared_ptr<FormView>> views;
    // Holding the shared_ptr keeps the view, and with it the form, alive while a handler that
    // unloaded it is still on the stack.
    std::vector<std::shared_ptr<FormView>> graveyard;  // unloaded during a dispatch
    // Set only while run() is in its loop; unloading the last view quits it.
    QEventLoop* runLoop = nullptr;
    // One clock for the throttle: a download yields every few microseconds, and each reading
    // of the clock is a good part of a yield's cost.
    QElapsedTimer clock;
    layout::RepaintThrottle throttle;
    layout::YieldPace pace;
    // Counts of sync passes and of event-processing passes, exposed through syncCount and
    // eventPassCount.
    long syncs = 0;
    long passes = 0;
    // Runs only while a change of a model waits to be drawn, so an idle window costs nothing.
    QTimer tick;

    int px(double twips) const { return layout::toPixels(twips, dpi); }

    // Searches by the Form's address. An unloaded view is no longer in views, so it gives nullptr.
    std::shared_ptr<FormView> find(const Form& form) const {
        for (const auto& v : views)
            if (v->form.get() == &form) return v;
        return nullptr;
    }

    void reportFailure(const std::string& report) override {
        // An empty title makes messageBox use the program's title.
        messageBox(report, mb::Critical, "");
    }
    // Called when the handlers have finished, so views unloaded during them can now be freed.
    void handlersDone() override { graveyard.clear(); }
    void drawNow() override { syncNow(); }
    void drawWhenDue() override { syncIfDue(); }

    void userEvent(const std::weak_ptr<FormView>& weak, const std::function<void()>& fn) {
        // A view that is gone or marked dead drops the event, so a late signal from a closing
        // window never reaches its model.
        auto view = weak.lock();  // keeps the model alive while its handler runs
        if (!view || view->dead) return;
        dispatch(fn, true);
    }

    // Truncates: 2,999,999 ns is 2 ms.
    static std::int64_t ms(qint64 ns) { return ns / 1000000; }

    // Whether it drew.
    bool syncIfDue(qint64 nowNs) {
        if (throttle.due(ms(nowNs))) {
            syncNow(nowNs);
            return true;
        }
        // The timer is armed only if idle, so repeated calls do not push the pending draw further
        // out.
        if (!tick.isActive()) tick.start(static_cast<int>(throttle.wait(ms(nowNs))));
        return false;
    }
    void syncIfDue() { syncIfDue(clock.nsecsElapsed()); }

    void syncNow() { syncNow(clock.nsecsElapsed()); }

    void syncNow(qint64 nowNs) {
        // This pass covers whatever the timer was waiting for.
        tick.stop();
        ++syncs;
        throttle.drawn(ms(nowNs));
        for (const auto& v : views)
            if (!v->dead) syncView(*v);
    }

    // Compares caption, size and position with the copies the view keeps, and touches the window
    // only where they differ. Every control is then synced.
    void syncView(FormView& v) {
        Form& f = *v.form;
        FormWindow* win = v.window;
        // The window may already be deleted by Qt; then there is nothing to draw.
        if (!win) return;
        if (f.caption != v.caption) {
            v.caption = f.caption;
            win->setWindowTitle(qs(f.caption));
        }
        const bool resized = f.width != v.width || f.height != v.height;
        if (resized) {
            v.width = f.width;
            v.height = f.height;
            win->page->setFixedSize(px(f.width), px(f.height));
        }
        const bool moved = f.left != v.left || f.top != v.top;
        if (moved) {
            v.left = f.left;
            v.top = f.top;
        }
        // Only the model's position change, not the size change, makes fitWindow place the window
        // afresh.
        if (resized || moved) fitWindow(v, moved);
        for (auto& cv : v.controls) syncControl(v, cv);
    }

    // Sizes the window to its page and keeps it inside the work area of its screen: moved in
    // where it sticks out, scrolling when it is taller. `moved`: the model's position changed.
    void fitWindow(FormView& v, bool moved) {
        FormWindow* win = v.window;
        const Form& f = *v.form;
        const QSize page = win->page->size();
        QPoint at = win->pos();
        // A position of (0, 0) means the form has no design position.
        if (moved && f.left == 0 && f.top == 0) {
            // No design position: the middle of the screen.
            QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            at = screen.center() - QPoint(page.width() / 2, page.height() / 2);
        } else if (moved) {
            at = QPoint(px(f.left), px(f.top));
        }
        // The frame the window manager draws around it, once it is known.
        const QRect inner = win->geometry(), outer = win->frameGeometry();
        // Before the first show, the window manager's frame is unknown and taken as zero. show()
        // calls fitWindow again once the window is visible.
        const QMargins frame =
            win->isVisible()
                ? QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                           outer.right() - inner.right(), outer.bottom() - inner.bottom())
                : QMargins();
        // The screen is looked up one pixel inside the top-left corner. The fallbacks are the
        // window's own screen, then the primary one.
        QScreen* screen = QGuiApplication::screenAt(at + QPoint(1, 1));
        if (!screen) screen = win->screen() ? win->screen() : QGuiApplication::primaryScreen();
        const QRect work = screen->availableGeometry();
        const int wide = page.width() + frame.left() + frame.right();
        const int high = page.height() + frame.top() + frame.bottom();
        // Box takes exclusive right and bottom edges, while QRect's right() and bottom() are
        // inclusive. For example, a work area with pixels 0 to 1919 becomes 0 to 1920.
        const layout::Fit fit = layout::fitIntoWorkArea(
            layout::Box{at.x(), at.y(), at.x() + wide, at.y() + high},
            layout::Box{work.left(), work.top(), work.right() + 1, work.bottom() + 1},
            win->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
        win->scroll->setVerticalScrollBarPolicy(fit.scrolls ? Qt::ScrollBarAlwaysOn
                                                            : Qt::ScrollBarAlwaysOff);
        // setFixedSize sets the client size, so the frame is taken off again. move places the
        // frame's corner, which matches pos(), so fit.outer's corner is used as it is.
        win->setFixedSize(fit.outer.width() - frame.left() - frame.right(),
                          fit.outer.height() - frame.top() - frame.bottom());
        win->move(fit.outer.left, fit.outer.top);
    }

    // A dialog's text must be read whole: a label that needs more lines at this font than its
    // design height holds grows, and what lies below it moves down with the window's edge.
    void fitLabels(FormView& v) {
        FormWindow* win = v.window;
        int grown = 0;
        for (auto& cv : v.controls) {
            Control& c = *cv.control;
            if (c.kind != ControlKind::Label || !c.visible || c.caption.empty()) continue;
            QWidget* label = cv.widget;
            // With word wrap on, heightForWidth gives the height the text needs at the label's
            // current width.
            const int need = label->heightForWidth(label->width());
            const int extra = need - label->height();
            if (extra <= 0) continue;
            const int bottom = label->geometry().bottom();
            // Only controls on the same parent and wholly below the label move. For example, a
            // label 40 pixels high that needs 55 pushes a button at y 60 down to 75.
            for (auto& other : v.controls)
                if (other.widget != label &&
                    other.widget->parentWidget() == label->parentWidget() &&
                    other.widget->y() > bottom)
                    other.widget->move(other.widget->x(), other.widget->y() + extra);
            label->resize(label->width(), need);
            grown += extra;
        }
        // grown sums every label's growth; the page grows by that total, and the window is fitted
        // again without being moved.
        if (grown == 0) return;
        win->page->setFixedSize(win->page->width(), win->page->height() + grown);
        fitWindow(v, false);
    }

    void applyColors(ControlView& cv) {
        Control& c = *cv.control;
        QWidget* w = cv.widget;
        // Each pass starts from the application's palette for this widget, so a colour removed
        // from the model returns to the default.
        QPalette pal = QApplication::palette(w);
        if (c.foreColor) {
            for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
                pal.setColor(role, qc(*c.foreColor));
        }
        if (c.backColor) {
            for (auto role : {QPalette::Window, QPalette::Button, QPalette::Base})
                pal.setColor(role, qc(*c.backColor));
        }
        w->setPalette(pal);
        if (auto* bar = dynamic_cast<FlatBar*>(w)) {
            // A bar has no backColor to fill with without a model colour, so it falls back to the
            // palette's highlight. It returns before the background fill below, which does not
            // apply to it.
            bar->fill = c.backColor ? qc(*c.backColor) : pal.color(QPalette::Highlight);
            bar->update();
            return;
        }
        // A frame always paints its background; other controls do so only with a colour of their
        // own.
        w->setAutoFillBackground(c.kind == ControlKind::Frame || c.backColor.has_value());
        if (c.kind == ControlKind::Button) {
            if (c.graphical && c.backColor) {
                QColor b = qc(*c.backColor);
                // The border is the same colour darkened by QColor::darker(170), and it thickens
                // while the button is pressed.
                w->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px "
                                                "solid %2; } QPushButton:pressed { border: 2px "
                                                "solid %2; }")
                                     .arg(b.name(), b.darker(170).name()));
            } else {
                // A button that is no longer coloured and graphical drops its style sheet and
                // takes the style's look again.
                w->setStyleSheet(QString());
            }
        }
    }

    void syncCaption(ControlView& cv) {
        Control& c = *cv.control;
        switch (c.kind) {
            case ControlKind::Label:
                // A label's text is its name, and a screen reader hears it change (the
                // progress line): QLabel tells it.
                if (auto* label = qobject_cast<QLabel*>(cv.widget)) label->setText(qs(c.caption));
                break;
            case ControlKind::Button:
                // A coloured graphical button shows no text. That is why a colour change in
                // syncControl also re-runs this function.
                static_cast<QPushButton*>(cv.widget)->setText(
                    c.graphical && c.backColor ? QString() : qs(c.caption));
                break;
            case ControlKind::CheckBox:
                static_cast<QCheckBox*>(cv.widget)->setText(qs(c.caption));
                break;
            default:
                break;
        }
    }

    // A list shows the label of each entry, as on every platform.
    void syncList(ControlView& cv, bool checkable) {
        Control& c = *cv.control;
        auto* lw = static_cast<QListWidget*>(cv.widget);
        // Programmatic changes must not come back as user events through the selection signals.
        QSignalBlocker block(lw);
        const auto& items = c.items();
        bool structural = items != cv.items;
        if (structural) {
            // Replace only the changed middle, so that the list keeps its scroll position.
            const std::size_t oldN = cv.items.size(), newN = items.size();
            // pre and suf count the entries that are unchanged at the front and at the back. For
            // example, old [a, b, c, d] and new [a, x, d] give pre 1 and suf 1: rows 2 and 1 are
            // deleted, from the back, then x is inserted at 1.
            const auto [pre, suf] = layout::listEdit(cv.items, items);
            for (std::size_t i = oldN - suf; i-- > pre;) delete lw->takeItem(static_cast<int>(i));
            for (std::size_t i = pre; i < newN - suf; ++i) {
                auto* it = new QListWidgetItem(qs(entry::label(items[i])));
                if (checkable) it->setCheckState(Qt::Unchecked);
                lw->insertItem(static_cast<int>(i), it);
            }
            cv.items = items;
            // After a change to the list, every tick is set again below, since structural is true.
            cv.ticks.assign(newN, false);
        }
        if (checkable) {
            const int n = c.listCount();
            for (int i = 0; i < n; ++i) {
                bool want = c.selected(i);
                // Outside a change to the list, only the ticks that differ from the model are
                // touched.
                if (structural || cv.ticks[i] != want) {
                    cv.ticks[i] = want;
                    lw->item(i)->setCheckState(want ? Qt::Checked : Qt::Unchecked);
                }
            }
        }
        const int want = c.listIndex();
        // A negative index clears both the current row and the selection, and only when either is
        // set.
        if (want < 0) {
            if (lw->currentRow() != -1 || !lw->selectedItems().isEmpty()) {
                lw->setCurrentRow(-1);
                lw->clearSelection();
            }
        } else if (lw->currentRow() != want || !lw->item(want)->isSelected()) {
            lw->setCurrentRow(want, QItemSelectionModel::ClearAndSelect);
        }
    }

    void syncControl(FormView& v, ControlView& cv) {
        Control& c = *cv.control;
        QWidget* w = cv.widget;
        auto* bar = qobject_cast<QProgressBar*>(w);
        // A bar's widget is as wide as the bar full; its value shows the model's width.
        const double width = bar ? c.barWidth : c.width;
        if (cv.fresh || c.left != cv.left || c.top != cv.top || width != cv.width ||
            c.height != cv.height) {
            cv.left = c.left;
            cv.top = c.top;
            cv.width = width;
            cv.height = c.height;
            // Geometry is set only when it changes or on the first pass, in pixels converted from
            // the model's twips.
            w->setGeometry(px(c.left), px(c.top), px(width), px(c.height));
        }
        if (bar) {
            // The range runs 0..px(barWidth), the same as the widget's width, so the value is the
            // filled width in pixels. For example, a full width of 300 pixels and a model width of
            // 120 fill 120 of them, and values beyond the full width are clamped.
            const int full = px(c.barWidth);
            if (bar->maximum() != full) bar->setRange(0, full);
            const int at = std::clamp(px(c.width), 0, full);
            if (bar->value() != at) bar->setValue(at);
        }
        if (cv.fresh || !(c.font == cv.font)) {
            cv.font = c.font;
            w->setFont(toQFont(c.font));
        }
        if (cv.fresh || c.accessibleName != cv.accessibleName) {
            cv.accessibleName = c.accessibleName;
            w->setAccessibleName(qs(c.accessibleName));
        }
        if (cv.fresh || c.foreColor != cv.fore || c.backColor != cv.back ||
            c.graphical != cv.graphical) {
            cv.fore = c.foreColor;
            cv.back = c.backColor;
            cv.graphical = c.graphical;
            applyColors(cv);
            // The caption goes with the colours, because a graphical button's text depends on
            // them.
            syncCaption(cv);
        }
        if (cv.fresh || c.caption != cv.caption) {
            cv.caption = c.caption;
            syncCaption(cv);
        }
        if (cv.fresh || c.enabled != cv.enabled) {
            cv.enabled = c.enabled;
            w->setEnabled(c.enabled);
        }
        // What a visible frame covers is hidden, from a screen reader too, until the frame goes.
        const bool shown = c.visible && !layout::coveredByFrame(*v.form, c);
        if (cv.fresh || shown != cv.visible) {
            cv.visible = shown;
            w->setVisible(shown);
        }
        switch (c.kind) {
            case ControlKind::CheckBox: {
                auto* box = static_cast<QCheckBox*>(w);
                Qt::CheckState want = c.value() != 0 ? Qt::Checked : Qt::Unchecked;
                if (box->checkState() != want) {
                    // Signals are blocked so setting the state sends nothing back to the model.
                    QSignalBlocker block(box);
                    box->setCheckState(want);
                }
                break;
            }
            case ControlKind::CheckList:
                syncList(cv, true);
                break;
            case ControlKind::List:
                syncList(cv, false);
                break;
            case ControlKind::Picture:
                if (cv.fresh || c.picture != cv.picture) {
                    cv.picture = c.picture;
                    static_cast<PictureBox*>(w)->picture = qs(c.picture);
                    w->update();
                }
                break;
            default:
                break;
        }
        // After the first full pass, every later pass only compares.
        cv.fresh = false;
    }

    QWidget* makeControl(const std::shared_ptr<FormView>& view, Control& c, QWidget* parent) {
        // Callbacks hold a weak view and a raw Control pointer. userEvent locks the view, and
        // through it the form that owns the control, before the pointer is used.
        std::weak_ptr<FormView> weak = view;
        Control* ctl = &c;
        auto click = [this, weak, ctl] {
            userEvent(weak, [ctl] {
                if (ctl->onClick) ctl->onClick();
            });
        };
        auto dblClick = [this, weak, ctl] {
            userEvent(weak, [ctl] {
                if (ctl->onDblClick) ctl->onDblClick();
            });
        };
        switch (c.kind) {
            case ControlKind::Label: {
                // A label with a bar width becomes a progress bar.
                if (c.barWidth > 0) {
                    auto* w = new FlatBar;
                    w->setParent(parent);
                    w->setTextVisible(false);
                    return w;
                }
                auto* w = new ClickLabel;
                w->setParent(parent);
                w->setWordWrap(true);
                w->setTextFormat(Qt::PlainText);
                w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
                w->onClick = click;
                return w;
            }
            case ControlKind::Button: {
                auto* w = new QPushButton(parent);
                // Without auto-default, Enter does not click a focused button.
                w->setAutoDefault(false);
                QObject::connect(w, &QPushButton::clicked, w, click);
                return w;
            }
            case ControlKind::CheckBox: {
                auto* w = new QCheckBox(parent);
                QObject::connect(w, &QCheckBox::clicked, w, [this, weak, ctl] {
                    // The model's value is toggled between 0 and 1. The next sync then sets the
                    // box to the model's value.
                    userEvent(weak, [ctl] { ctl->setValue(1 - ctl->value()); });
                });
                return w;
            }
            case ControlKind::CheckList: {
                auto* w = new CheckListWidget;
                w->setParent(parent);
                w->setSelectionMode(QAbstractItemView::SingleSelection);
                w->setTextElideMode(Qt::ElideNone);
                w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                w->onPress = [this, weak, ctl](int row, bool onBox) {
                    userEvent(weak, [ctl, row, onBox] {
                        // The model's list may have shrunk since the press, so a stale row is
                        // ignored.
                        if (row >= ctl->listCount()) return;
                        if (onBox) ctl->setSelected(row, !ctl->selected(row));
                        ctl->setListIndex(row);
                        if (ctl->onClick) ctl->onClick();
                    });
                };
                w->onSpace = [this, weak, ctl] {
                    userEvent(weak, [ctl] {
                        int row = ctl->listIndex();
                        if (row < 0) return;
                        ctl->setSelected(row, !ctl->selected(row));
                        if (ctl->onClick) ctl->onClick();
                    });
                };
                w->onDblClick = dblClick;
                QObject::connect(w, &QListWidget::currentRowChanged, w, [this, weak, ctl](int row) {
                    userEvent(weak, [ctl, row] {
                        // A row equal to the model's index is ignored, so a press that already set
                        // the index fires no second click.
                        if (row < 0 || row >= ctl->listCount() || row == ctl->listIndex()) return;
                        ctl->setListIndex(row);
                        if (ctl->onClick) ctl->onClick();
                    });
                });
                return w;
            }
            case ControlKind::List: {
                auto* w = new QListWidget(parent);
                w->setSelectionMode(QAbstractItemView::SingleSelection);
                w->setTextElideMode(Qt::ElideNone);
                w->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                QObject::connect(w, &QListWidget::itemSelectionChanged, w, [this, weak, ctl, w] {
                    auto selected = w->selectedItems();
                    // The row is read when the signal arrives. A cleared selection gives -1, which
                    // passes the check and sets the model's index to -1.
                    int row = selected.isEmpty() ? -1 : w->row(selected.front());
                    userEvent(weak, [ctl, row] {
                        if (row >= ctl->listCount() || row == ctl->listIndex()) return;
                        ctl->setListIndex(row);
                        if (ctl->onClick) ctl->onClick();
                    });
                });
                QObject::connect(w, &QListWidget::itemDoubleClicked, w, dblClick);
                return w;
            }
            case ControlKind::Frame: {
                auto* w = new QFrame(parent);
                w->setFrameStyle(QFrame::Box | QFrame::Sunken);
                return w;
            }
            case ControlKind::Picture: {
                auto* w = new PictureBox;
                w->setParent(parent);
                return w;
            }
        }
        return nullptr;
    }

    Qt::WindowFlags flagsFor(const Form& f) const {
        // CustomizeWindowHint makes Qt show only the buttons added here.
        Qt::WindowFlags flags = Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        // A tool window has no entry in the task bar: one that wants an entry is a plain
        // window, fixed as it is.
        if (f.borderStyle == BorderStyle::FixedToolWindow && !f.showInTaskbar)
            flags |= Qt::Tool;
        else
            flags |= f.showInTaskbar ? Qt::Window : Qt::Dialog;
        if (f.controlBox) {
            // Without a control box the window gets no close button, and no menu, minimize or
            // maximize either.
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (f.borderStyle != BorderStyle::FixedToolWindow) {
                if (f.minButton) flags |= Qt::WindowMinimizeButtonHint;
                if (f.maxButton) flags |= Qt::WindowMaximizeButtonHint;
            }
        }
        return flags;
    }

    std::shared_ptr<FormView> load(const std::shared_ptr<Form>& form) {
        auto view = std::make_shared<FormView>();
        view->form = form;
        std::weak_ptr<FormView> weak = view;

        auto* win = new FormWindow;
        view->window = win;
        win->setObjectName(QString::fromStdString(form->name));
        win->setWindowFlags(flagsFor(*form));
        win->setWindowIcon(form->showIcon ? programIcon() : blankIcon());
        win->setFont(toQFont(Font{}));
        win->onClose = [this, weak] {
            userEvent(weak, [this, weak] {
                auto v = weak.lock();
                // The close event is also ignored when the form has no control box.
                if (!v || v->dead || !v->form->controlBox) return;  // no close button to click
                if (v->form->Form_QueryUnload()) unload(*v->form);
            });
        };
        win->page->onPaint = [this, weak, win] {
            auto v = weak.lock();
            // paintQueued merges the paints that arrive before the queued call runs into one
            // Form_Paint.
            if (!v || v->dead || v->paintQueued) return;
            v->paintQueued = true;
            // Not from inside Qt's painting: the handler may change the model or open a box.
            QTimer::singleShot(0, win, [this, weak] {
                auto v = weak.lock();
                if (!v || v->dead) return;
                v->paintQueued = false;
                // What the handler changed reaches the screen with this frame, not the next.
                dispatch([v] { v->form->Form_Paint(); }, true);
            });
        };

        for (const auto& c : form->controls()) {
            ControlView cv;
            cv.control = c.get();
            // Every control starts on the page. Frame children are moved onto their frame below,
            // and the geometry set there is relative to the frame.
            cv.widget = makeControl(view, *c, win->page);
            cv.widget->setObjectName(QString::fromStdString(c->name));
            view->controls.push_back(std::move(cv));
        }
        // Controls on a frame are its children and lie where the frame puts them.
        for (auto& cv : view->controls) {
            if (cv.control->container.empty()) continue;
            for (auto& frame : view->controls)
                if (frame.control->name == cv.control->container &&
                    frame.control->kind == ControlKind::Frame)
                    cv.widget->setParent(frame.widget);
        }
        // A visible frame lies on top of the window's other controls.
        for (auto& cv : view->controls)
            if (cv.control->kind == ControlKind::Frame) cv.widget->raise();  // among siblings
        std::vector<ControlView*> order;
        for (auto& cv : view->controls)
            if (cv.widget->focusPolicy() != Qt::NoFocus) order.push_back(&cv);
        // The sort is stable, so controls with the same tabIndex keep the form's order. Only
        // widgets that take focus join the chain.
        std::stable_sort(order.begin(), order.end(), [](ControlView* a, ControlView* b) {
            return a->control->tabIndex < b->control->tabIndex;
        });
        for (std::size_t i = 1; i < order.size(); ++i)
            QWidget::setTabOrder(order[i - 1]->widget, order[i]->widget);

        // The view is registered and synced before Form_Load, so the handler can find it and reads
        // widgets that already match the design.
        views.push_back(view);
        form->loaded = true;
        form->visible = false;
        syncView(*view);
        form->Form_Load();
        // Form_Load may unload the form; show() then gets nullptr and shows nothing.
        if (!form->loaded || view->dead) return nullptr;
        return view;
    }

    void quitModal(FormView& v) {
        // Every loop waiting in show() on this form is told to quit; each show() removes its own
        // entry after exec returns.
        for (QEventLoop* loop : v.modalLoops) loop->quit();
    }

    void unload(Form& form) {
        auto v = find(form);
        if (!v) return;
        layout::unloadForm(form, *v, [&] {
            quitModal(*v);
            views.erase(std::remove(views.begin(), views.end(), v), views.end());
            // Inside a dispatch, the view is parked in the graveyard until handlersDone.
            if (depth() > 0) graveyard.push_back(v);
            if (FormWindow* win = v->window) {
                // The callbacks are cleared before the hide, so no event from the closing window
                // reaches the model.
                win->onClose = nullptr;
                win->page->onPaint = nullptr;
                win->hide();
                win->deleteLater();  // may be inside one of its own signals
            }
            // With no form left, the pending draw is cancelled and run() returns.
            if (views.empty()) {
                tick.stop();
                if (runLoop) runLoop->quit();
            }
        });
    }

    void messageBox(const std::string& prompt, int style, const std::string& title) {
        // The screen is brought up to date first, because exec blocks until the box closes.
        syncNow();
        QMessageBox box;
        box.setObjectName(QStringLiteral("messageBox"));
        box.setWindowTitle(title.empty() ? QString::fromUtf8(ProgramTitle) : qs(title));
        box.setWindowIcon(programIcon());
        box.setTextFormat(Qt::PlainText);
        box.setText(qs(prompt));
        // Only the bits under 0x70 choose the icon; OK is always the only button.
        switch (style & 0x70) {
            case mb::Critical:
                box.setIcon(QMessageBox::Critical);
                break;
            case mb::Exclamation:
                box.setIcon(QMessageBox::Warning);
                break;
            case mb::Information:
                box.setIcon(QMessageBox::Information);
                break;
            default:
                box.setIcon(QMessageBox::NoIcon);
                break;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    }
};

QtWindowSystem::QtWindowSystem() : d(std::make_unique<Impl>()) {
    // Without a primary screen, the DPI stays 96.
    if (QScreen* screen = QGuiApplication::primaryScreen()) d->dpi = screen->logicalDotsPerInchY();
    // Substitutions that are already set are left alone.
    if (QFont::substitutes(QString::fromLatin1(DesignFamily)).isEmpty())
        QFont::insertSubstitutions(QString::fromLatin1(DesignFamily), designSubstitutes());
    // Windows are only ever closed by the model, so Qt must not quit on its own.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(programIcon());
    QApplication::setApplicationDisplayName(QString());
    d->clock.start();
    d->tick.setSingleShot(true);
    // The timer's timeout always draws, whatever the throttle says.
    QObject::connect(&d->tick, &QTimer::timeout, [impl = d.get()] { impl->syncNow(); });
}

// Each window left in views and graveyard loses its callbacks before it is deleted, so teardown
// sends nothing to a model.
QtWindowSystem::~QtWindowSystem() {
    d->tick.stop();
    for (auto& list : {&d->views, &d->graveyard})
        for (auto& v : *list)
            if (FormWindow* win = v->window) {
                win->onClose = nullptr;
                win->page->onPaint = nullptr;
                delete win;
            }
}

void QtWindowSystem::show(const std::shared_ptr<Form>& form, bool modal) {
    auto view = d->find(*form);
    if (!view) {
        // A form that unloads itself in Form_Load is not shown.
        view = d->load(form);
        if (!view) return;
    }
    form->visible = true;
    d->pace.shown();
    FormWindow* win = view->window;
    if (modal && !win->isModal()) {
        // The window is hidden before its modality changes, since Qt applies a new modality only
        // when a window is shown again.
        win->hide();
        win->setWindowModality(Qt::ApplicationModal);
    }
    // Every window: a modal one stops the yields that would have drawn the others.
    d->syncNow();
    // Labels are fitted before the show, so the window appears at its grown size.
    if (modal) d->fitLabels(*view);
    win->show();
    d->fitWindow(*view, false);  // with the frame the window manager gave it
    // The raise is skipped on the offscreen platform.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) win->raise();
    win->activateWindow();
    if (!modal) return;
    QEventLoop loop;
    view->modalLoops.push_back(&loop);
    // The loop runs only if the form is still shown and loaded; hide and unload end it through
    // quitModal.
    if (form->visible && form->loaded) loop.exec();
    auto& loops = view->modalLoops;
    loops.erase(std::remove(loops.begin(), loops.end(), &loop), loops.end());
}

void QtWindowSystem::hide(Form& form) {
    form.visible = false;
    auto v = d->find(form);
    if (!v) return;
    if (FormWindow* win = v->window) {
        win->hide();
        // A hidden window gives up modality, so a later non-modal show does not block the others.
        win->setWindowModality(Qt::NonModal);
    }
    // Any show() waiting on this form returns.
    d->quitModal(*v);
}

void QtWindowSystem::unload(Form& form) { d->unload(form); }

void QtWindowSystem::doEvents() {
    const qint64 now = d->clock.nsecsElapsed();
    // The pace may ask for a draw on every call; otherwise the throttle decides.
    bool drew = d->pace.drawsNow(now);
    if (drew)
        d->syncNow(now);
    else
        drew = d->syncIfDue(now);
    // The pace also decides whether this call processes events at all. Only calls that do are
    // counted.
    if (!d->pace.passes(now, drew)) return;
    ++d->passes;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtWindowSystem::messageBox(const std::string& prompt, int style, const std::string& title) {
    d->messageBox(prompt, style, title);
}

// Cancel and an empty entry both give an empty string.
std::string QtWindowSystem::inputBox(const std::string& prompt, const std::string& title) {
    d->syncNow();
    QInputDialog dialog;
    dialog.setObjectName(QStringLiteral("inputBox"));
    dialog.setWindowTitle(title.empty() ? QString::fromUtf8(ProgramTitle) : qs(title));
    dialog.setWindowIcon(programIcon());
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setLabelText(qs(prompt));
    // A long prompt wraps, rather than stretch the box across the screen.
    if (auto* label = dialog.findChild<QLabel*>()) label->setWordWrap(true);
    dialog.setTextValue(QString());
    // The OK and Cancel labels follow the program's language, not Qt's.
    const auto buttons = text::boxButtons(language());
    dialog.setOkButtonText(QString::fromUtf8(buttons.ok.data(), static_cast<qsizetype>(buttons.ok.size())));
    dialog.setCancelButtonText(
        QString::fromUtf8(buttons.cancel.data(), static_cast<qsizetype>(buttons.cancel.size())));
    if (dialog.exec() != QDialog::Accepted) return "";
    return dialog.textValue().toStdString();
}

void QtWindowSystem::beep() { QApplication::beep(); }

void QtWindowSystem::endProgram() {
    // The windows are hidden, then C stdio is flushed, because _Exit runs neither destructors nor
    // atexit handlers.
    for (const auto& v : d->views)
        if (FormWindow* win = v->window) win->hide();
    std::fflush(nullptr);
    // Every settings write is durable already; nothing else may run.
    std::_Exit(0);
}

int QtWindowSystem::run() {
    // The graveyard is cleared only outside a dispatch. With no form loaded, the function returns
    // at once.
    if (d->depth() == 0) d->graveyard.clear();
    if (d->views.empty()) return 0;
    QEventLoop loop;
    d->runLoop = &loop;
    // This loop ends only when unload removes the last view.
    loop.exec();
    d->runLoop = nullptr;
    if (d->depth() == 0) d->graveyard.clear();
    return 0;
}

void QtWindowSystem::runGuarded(const std::function<void()>& fn) { d->dispatch(fn, true); }

QWidget* QtWindowSystem::window(const Form& form) const {
    auto v = d->find(form);
    // Null when the form is not loaded or Qt has deleted its window.
    return v ? v->window.data() : nullptr;
}

QWidget* QtWindowSystem::widget(const Form& form, const std::string& controlName) const {
    auto v = d->find(form);
    if (!v) return nullptr;
    // The first control with the name wins.
    for (const auto& cv : v->controls)
        if (cv.control->name == controlName) return cv.widget;
    return nullptr;
}

double QtWindowSystem::dpi() const { return d->dpi; }

int QtWindowSystem::toPixels(double twips) const { return d->px(twips); }

void QtWindowSystem::syncNow() { d->syncNow(); }

long QtWindowSystem::syncCount() const { return d->syncs; }

long QtWindowSystem::eventPassCount() const { return d->passes; }

// Drawn into a 32 x 32 pixmap, so no image file is needed.
QIcon QtWindowSystem::programIcon() {
    // A small calculator: dark body, green display, a grid of keys.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(20, 20, 30), 1));
    p.setBrush(QColor(70, 74, 92));
    p.drawRoundedRect(QRectF(4.5, 1.5, 23, 29), 3, 3);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(176, 214, 160));
    p.drawRect(QRectF(7, 4, 18, 7));
    p.setBrush(QColor(40, 60, 40));
    p.drawRect(QRectF(17, 6, 6, 3));
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) {
            bool equals = row == 3 && col == 3;
            p.setBrush(equals ? QColor(240, 140, 30) : QColor(225, 225, 230));
            p.drawRect(QRectF(7 + col * 4.7, 13.5 + row * 4.2, 3.4, 3));
        }
    p.end();
    return QIcon(pm);
}

QRect QtWindowSystem::checkBoxRect(QListWidget* list, int row) {
    auto* checkList = dynamic_cast<CheckListWidget*>(list);
    // A plain list, or a null pointer, gives an empty rectangle.
    return checkList ? checkList->checkRect(row) : QRect();
}

}  // namespace tolvane
