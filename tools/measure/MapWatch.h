#pragma once

// Watches the X display for a top-level window being mapped: how both start measurements see
// "on screen" from outside, the same way for every program.

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

class MapWatch {
public:
    MapWatch() : conn_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        netWmName_ = atom("_NET_WM_NAME");
        xcb_flush(conn_);
        ok_ = true;
    }
    ~MapWatch() { xcb_disconnect(conn_); }
    bool ok() const { return ok_; }

    // Forgets what happened before: maps of earlier runs are no answer to this one.
    void drain() {
        sync();
        while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) std::free(e);
        unnamed_.clear();
    }

    // Waits until a top-level window titled `title` is mapped; false after `timeoutMs`.
    bool waitMapped(const std::string& title, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
                const bool found = answers(e, title);
                std::free(e);
                if (found) return true;
            }
            if (xcb_connection_has_error(conn_)) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return false;
            ::poll(&p, 1, static_cast<int>(left));
        }
    }

private:
    // A round trip: every event the server sent before is in the queue afterwards.
    void sync() {
        std::free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    }

    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(r);
        return a;
    }

    std::optional<std::string> name(xcb_window_t w) {
        for (xcb_atom_t property : {netWmName_, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
            auto* r = xcb_get_property_reply(
                conn_, xcb_get_property(conn_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr);
            if (!r) continue;
            std::string value(static_cast<const char*>(xcb_get_property_value(r)),
                              xcb_get_property_value_length(r));
            std::free(r);
            if (!value.empty()) return value;
        }
        return std::nullopt;
    }

    // A window may be mapped before its title is set: then its title changes are watched.
    bool answers(xcb_generic_event_t* e, const std::string& title) {
        switch (e->response_type & 0x7f) {
            case XCB_MAP_NOTIFY: {
                const xcb_window_t w = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                const auto n = name(w);
                if (n) return *n == title;
                const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(conn_, w, XCB_CW_EVENT_MASK, &mask);
                xcb_flush(conn_);
                unnamed_.insert(w);
                const auto late = name(w);  // the title may have come before the watch
                return late && *late == title;
            }
            case XCB_PROPERTY_NOTIFY: {
                const xcb_window_t w = reinterpret_cast<xcb_property_notify_event_t*>(e)->window;
                if (!unnamed_.count(w)) return false;
                const auto n = name(w);
                return n && *n == title;
            }
            default:
                return false;
        }
    }

    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
    xcb_atom_t netWmName_ = XCB_ATOM_NONE;
    std::set<xcb_window_t> unnamed_;
    bool ok_ = false;
};

}  // namespace tolvane
