#include "HttpServer.h"

#include <httplib.h>

#include <cstdio>
#include <iostream>
#include <limits>

#include "AddFuncsHttp.h"
#include "Connection.h"
#include "GuardedServer.h"
#include "InferenceReply.h"
#include "Pipeline.h"
#include "ReplyBody.h"
#include "RequestChecks.h"
#include "SharedState.h"
#include "StopRequest.h"

namespace {

// Moves the bytes of the first part named "image" out of the request. The
// library keeps the request until its reply is sent, so a copy would hold
// every upload twice while its job waits and runs. The request is the
// library's own, not a constant: only its handler's view is const, and
// nothing after the handler reads the parts.
bool takeImagePart(const httplib::Request& req, std::string& bytes) {
    auto& parts = const_cast<httplib::MultipartFormDataMap&>(req.files);
    auto it = parts.lower_bound("image");
    if (it == parts.end() || it->second.name != "image") return false;
    bytes = std::move(it->second.content);
    return true;
}

void handleInference(const httplib::Request& req, httplib::Response& res) {
    std::string image;
    std::string resStr;
    int r = statusNoImagePart;
    unsigned long t = 0;
    if (takeImagePart(req, image)) {
        Connection* conn = Connection::current();
        auto callerGone = [conn] { return conn != nullptr && conn->callerGone(); };
        int k = pushQueue(std::move(image), resStr, r, t, callerGone);
        if (k == pushQueueFull) r = statusQueueFull;
        if (k == pushSlotBusy) r = statusSlotBusy;
        if (k == pushCallerGone && conn != nullptr) conn->abandon();
    }
    res.status = 200;
    setReplyBody(res, formatInferenceReply(r, resStr, t), "application/json");
}

void registerRoutes(httplib::Server& svr) {
    svr.Post("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/CheckRun", 302);
        setReplyBody(res, "", "");
    });
    svr.Post("/CheckRun", [](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        setReplyBody(res, "OK", "text/plain");
    });
    svr.Post("/ImageInference", handleInference);
    svr.Post("/StopServer", [](const httplib::Request&, httplib::Response& res) {
        // A later request arriving while the first winds the server down is
        // answered the same way and changes nothing.
        requestStop();
        res.status = 200;
        setReplyBody(res, "", "");
    });
}

// Every error reply ends its connection: the library may not have read the
// request's body, which must never be parsed as a request.
void closeAfterErrorReply(httplib::Response& res) {
    if (res.status < 400) return;
    if (Connection* conn = Connection::current()) conn->closeAfterReply();
    res.headers.erase("Keep-Alive");
    res.headers.erase("Connection");
    res.set_header("Connection", "close");
}

// The status to refuse a request with before its body is read, or 0. Also
// tells the connection when the request declares no body, so none is read.
int refusalOfHead(const httplib::Request& req, long long maxUploadBytes) {
    int refusal = refusalBeforeBody(req, maxUploadBytes);
    Connection* conn = Connection::current();
    if (conn == nullptr) return refusal;
    const size_t framing = req.headers.count("Content-Length") + req.headers.count("Transfer-Encoding");
    // The library drops a framing header with an empty value.
    if (refusal == 0 && framing != static_cast<size_t>(conn->framingHeaderLines())) refusal = 400;
    if (framing == 0) conn->endBodyAtHead();
    return refusal;
}

void setHooks(httplib::Server& svr, long long maxUploadBytes) {
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (Connection* conn = Connection::current()) res.status = conn->errorReplyStatus(res.status);
        setErrorBody(res);
    });
    // Refusals the head alone decides, before the library reads (or with
    // "Expect: 100-continue", asks for) the body.
    svr.set_expect_100_continue_handler([maxUploadBytes](const httplib::Request& req, httplib::Response& res) {
        const int refusal = refusalBeforeBody(req, maxUploadBytes);
        if (refusal == 0) return 100;
        res.status = refusal;
        return refusal;
    });
    svr.set_pre_routing_handler([maxUploadBytes](const httplib::Request& req, httplib::Response& res) {
        discardReplyBody();
        const int refusal = refusalOfHead(req, maxUploadBytes);
        if (refusal == 0) return httplib::Server::HandlerResponse::Unhandled;
        res.status = refusal;  // the error handler gives it its body
        return httplib::Server::HandlerResponse::Handled;
    });
    svr.set_post_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        finishReplyBody(req, res);
        closeAfterErrorReply(res);
    });
}

}  // namespace

void runHttpServer(int port, int mode) {
    // A body declared larger than the limit is refused from its head: without
    // a limit one upload could take all memory (the library holds a request's
    // body, and its parsed parts, until the reply is sent).
    GuardedServer svr(config.maxUploadBytes);
    registerRoutes(svr);
    setHooks(svr, config.maxUploadBytes);
    // The library writes a reply's head and body separately; with Nagle's
    // algorithm on, a kept-alive connection then waits for the client's
    // delayed acknowledgement (about 40 ms) before the body leaves.
    svr.set_tcp_nodelay(true);
    svr.set_payload_max_length(config.maxUploadBytes > 0 ? static_cast<size_t>(config.maxUploadBytes)
                                                         : std::numeric_limits<size_t>::max());

    if (mode == 1) {
        svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            printf("%s", log(req, res).c_str());
        });
    }
    // The library tells a port it cannot bind only by returning at once;
    // without a word here a server that never listened would end as
    // silently as one that was stopped, with nothing in a supervisor's log.
    if (!svr.bindLocalhost(port)) {
        std::cout << nameServer << " cannot listen on localhost port " << port << " (in use, or not allowed) ...\n";
        return;
    }
    if (armStop(svr)) svr.listen_after_bind();
    disarmStop();
}
