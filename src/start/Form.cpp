/*
 * Keeps the state of a form's controls. A check box's value runs the click handler when it
 * changes. A list keeps its texts and tick marks in parallel vectors, with one current position
 * that follows removals. A form owns its controls and finds them by name.
 */
#include "start/Form.h"

#include <stdexcept>

#include "start/Failure.h"

namespace tolvane {

void Control::setValue(int v) {
    if (v == value_) return;
    value_ = v;
    if (onClick) onClick();
}

void Control::addItem(std::string text) {
    items_.push_back(std::move(text));
    ticked_.push_back(false);
    // Only a check-box list takes its first added entry as current; other lists stay at -1 until
    // one is set.
    if (kind == ControlKind::CheckList && listIndex_ < 0) listIndex_ = 0;
}

void Control::removeItem(int index) {
    if (index < 0 || index >= listCount()) throw Failure(err::InvalidCall);
    items_.erase(items_.begin() + index);
    ticked_.erase(ticked_.begin() + index);
    if (items_.empty()) {
        listIndex_ = -1;
    } else if (kind == ControlKind::CheckList) {
        // The focus mark stays on the same place, or on the new last entry.
        if (listIndex_ >= listCount()) listIndex_ = listCount() - 1;
    } else if (listIndex_ == index) {
        // In other lists, removing the current entry leaves none current.
        listIndex_ = -1;
    } else if (listIndex_ > index) {
        // Removing an entry before the current one moves it down with its entry: current 3, remove
        // 1, current 2.
        --listIndex_;
    }
}

const std::string& Control::list(int index) const {
    if (index < 0 || index >= listCount()) throw Failure(err::InvalidCall);
    return items_[index];
}

bool Control::selected(int index) const {
    if (index < 0 || index >= listCount()) throw Failure(err::InvalidCall);
    return ticked_[index];
}

void Control::setSelected(int index, bool ticked) {
    if (index < 0 || index >= listCount()) throw Failure(err::InvalidCall);
    ticked_[index] = ticked;
}

void Control::setListIndex(int index) {
    // -1 clears the current entry; an empty list accepts only -1.
    if (index < -1 || index >= listCount()) throw Failure(err::InvalidCall);
    listIndex_ = index;
}

Form::Form(std::string name) : name(std::move(name)) {}

Control& Form::control(const std::string& controlName) {
    for (auto& c : controls_)
        if (c->name == controlName) return *c;
    // A missing name is a std::out_of_range, not a Failure, so failureReport shows its text
    // without a number.
    throw std::out_of_range("no control " + controlName + " on " + name);
}

Control& Form::add(std::string controlName, ControlKind kind, std::string controlCaption,
                   double l, double t, double w, double h, int tabIndex) {
    // Each control lives behind a unique_ptr, so the returned reference stays valid while more
    // controls are added.
    auto c = std::make_unique<Control>(std::move(controlName), kind);
    c->caption = std::move(controlCaption);
    c->left = l;
    c->top = t;
    c->width = w;
    c->height = h;
    c->tabIndex = tabIndex;
    controls_.push_back(std::move(c));
    return *controls_.back();
}

}  // namespace tolvane
