// SPDX-License-Identifier: GPL-3.0-or-later
#include "main_window/WindowFrame.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// xcb hands back malloc'd replies or null; Reply frees them with std::free when it goes out of
// scope.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> Take(T* R) {
    return Reply<T>(R, &std::free);
}

// only_if_exists is 1: an atom no client has interned is not created and the reply holds
// XCB_ATOM_NONE, which skips the window manager's figures.
xcb_atom_t FrameExtentsAtom(xcb_connection_t* C) {
    static const char kName[] = "_NET_FRAME_EXTENTS";
    const auto reply = Take(xcb_intern_atom_reply(
        C, xcb_intern_atom(C, 1, static_cast<std::uint16_t>(std::strlen(kName)), kName), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

} // namespace

std::optional<QMargins> X11FrameMargins(const QWindow* Window) {
    // nativeInterface gives null where the platform is not X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !Window || !Window->handle()) return std::nullopt;
    xcb_connection_t* c = x11->connection();
    if (!c) return std::nullopt;
    const auto window = static_cast<xcb_window_t>(Window->winId());

    // A window whose parent is the root is framed by nobody.
    const auto tree = Take(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return std::nullopt;
    if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) return QMargins();
    const xcb_window_t root = tree->root;

    // What the window manager says (left, right, top, bottom)...
    // One connection for the program's life: the atom is asked once.
    static const xcb_atom_t atom = FrameExtentsAtom(c);
    if (atom != XCB_ATOM_NONE) {
        const auto prop = Take(xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
        // Only exactly four 32-bit values are taken; they arrive as left, right, top, bottom and
        // are reordered into QMargins' left, top, right, bottom.
        if (prop && prop->format == 32 && xcb_get_property_value_length(prop.get()) == 16) {
            const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(prop.get()));
            return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]), static_cast<int>(v[1]),
                            static_cast<int>(v[3]));
        }
    }
    // ...or, where it says nothing, the outermost window around ours below the root.
    xcb_window_t frame = tree->parent;
    // Climbs at most 16 levels and stops at the child of the root, so nested frames count as one
    // outer frame.
    for (int depth = 0; depth < 16; ++depth) {
        const auto up = Take(xcb_query_tree_reply(c, xcb_query_tree(c, frame), nullptr));
        if (!up || up->parent == root || up->parent == XCB_WINDOW_NONE) break;
        frame = up->parent;
    }
    const auto outer = Take(xcb_get_geometry_reply(c, xcb_get_geometry(c, frame), nullptr));
    const auto inner = Take(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    // Our window's origin in root coordinates.
    const auto at = Take(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    if (!outer || !inner || !at) return std::nullopt;
    // Outer at x 100 with width 820 and no border, our window at root x 104 with width 812: left
    // is 4, right is 100 + 820 - (104 + 812) = 4.
    const int left = at->dst_x - outer->x;
    const int top = at->dst_y - outer->y;
    const int right =
        outer->x + outer->width + 2 * outer->border_width - (at->dst_x + inner->width);
    const int bottom =
        outer->y + outer->height + 2 * outer->border_width - (at->dst_y + inner->height);
    // Any negative edge, as from geometry read while it changes, gives no frame rather than a
    // wrong one.
    if (left < 0 || top < 0 || right < 0 || bottom < 0) return QMargins();
    return QMargins(left, top, right, bottom);
}
