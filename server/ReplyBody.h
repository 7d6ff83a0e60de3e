// How replies get their bodies past the HTTP library unchanged.
//
// The library build we link compresses any text or JSON reply whose request
// allows it, and applies "Range" headers with its own rules, both while
// writing the reply and after our handlers have run. Callers of this server
// get plain bytes, and ranges follow the strict rules below. So handlers do
// not put their body into the reply themselves: they hand it to setReplyBody,
// which parks it until the library's last hook before writing
// (finishReplyBody, the post-routing hook), where it is put in place with
// ranges applied. The library thus only ever sees an empty body and leaves it
// alone, and the exchange log still sees the final reply.
//
// Range rules, for a routed reply with status 2xx and a "Range" header: every
// range must lie inside the body, ranges must ascend and may overlap at most
// twice; otherwise the reply becomes 416 with the error body. A good range
// set gives 206 with one slice and "Content-Range", or a multipart/byteranges
// body for several ranges.
//
// State: one parked body per thread. The library runs a request's handler,
// error handler and post-routing hook on the same thread, one request at a
// time, so the thread-local slot needs no lock.
#pragma once

#include <httplib.h>

#include <string>

// Every route sets its body (possibly empty) through here.
void setReplyBody(httplib::Response& res, const std::string& body, const std::string& contentType);

// The body of every reply with status 400 or above: "Error <status>".
std::string errorBodyText(int status);

// Sets the error body, as text/html.
void setErrorBody(httplib::Response& res);

// Pre-routing hook: forgets a body parked for an earlier request that never
// reached the post-routing hook.
void discardReplyBody();

// Post-routing hook: applies the ranges of routed 2xx replies and moves the
// parked body into the reply.
void finishReplyBody(const httplib::Request& req, httplib::Response& res);
