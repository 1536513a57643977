#pragma once

// GET /api/filesystem/ws: the socket through which the interface hears about
// changes on disk below the locations its views show.
//
// Client frames, JSON text tagged by `type`:
//   {"type":"subscribe","path":P,"roots":[...]}  watch P and everything below it
//   {"type":"unsubscribe","path":P}              P as sent before, or as confirmed
// Server frames:
//   {"type":"subscribed","path":C}               C: P made canonical
//   {"type":"change","path":C,"kind":K}          something at or below C changed
//   {"type":"error","message":M}                 a refused frame; the socket stays open
//
// A change names the subscribed location it falls under, not the entry
// itself, so that one view refreshes once for a burst inside its folder.
// `kind` is "modify", or "rescan" when changes were lost (the kernel dropped
// notifications, or this socket fell behind the event stream): the view
// should read its location afresh.
//
// Subscriptions stay inside the user's grants: the frame's roots may only
// narrow the folders the server holds as granted (none named: all of them),
// and P must resolve, links and all, inside those roots. The upgrade from a
// page of a foreign origin is refused by the HTTP layer before it gets here.

#include "app/app_state.hpp"
#include "http/message.hpp"

namespace orvel_backend::routes::filesystem {

// 500 "File watcher not initialised on this server." when the state holds
// no watcher.
Result<http::Response> file_events_socket(http::Request& request, const AppState& state);

}  // namespace orvel_backend::routes::filesystem
