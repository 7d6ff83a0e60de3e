#include "HttpServer.h"

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <limits>

#include "AddFuncsHttp.h"
#include "InferenceReply.h"
#include "Pipeline.h"
#include "ReplyBody.h"
#include "SharedState.h"

namespace {

void handleInference(const httplib::Request& req, httplib::Response& res) {
    httplib::MultipartFormData image = req.get_file_value("image");
    std::string resStr;
    int r = statusNoImagePart;
    unsigned long t = 0;
    if (image.name == "image") {
        // image is our own copy of the part: hand its bytes over, no third copy.
        int k = pushQueue(std::move(image.content), resStr, r, t);
        if (k == pushQueueFull) r = statusQueueFull;
        if (k == pushSlotBusy) r = statusSlotBusy;
    }
    res.status = 200;
    setReplyBody(res, formatInferenceReply(r, resStr, t), "application/json");
}

void registerRoutes(httplib::Server& svr, std::atomic<bool>& stopping) {
    svr.Post("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/CheckRun", 302);
        setReplyBody(res, "", "");
    });
    svr.Post("/CheckRun", [](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        setReplyBody(res, "OK", "text/plain");
    });
    svr.Post("/ImageInference", handleInference);
    svr.Post("/StopServer", [&svr, &stopping](const httplib::Request&, httplib::Response& res) {
        // Only the first request stops the listener; a later one arriving
        // while it winds down is answered the same way and changes nothing.
        if (!stopping.exchange(true)) svr.stop();
        res.status = 200;
        setReplyBody(res, "", "");
    });
}

}  // namespace

void runHttpServer(int port, int mode) {
    httplib::Server svr;
    std::atomic<bool> stopping{false};
    registerRoutes(svr, stopping);

    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) { setErrorBody(res); });
    svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        discardReplyBody();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_post_routing_handler(finishReplyBody);
    // The library writes a reply's head and body separately; with Nagle's
    // algorithm on, a kept-alive connection then waits for the client's
    // delayed acknowledgement (about 40 ms) before the body leaves.
    svr.set_tcp_nodelay(true);
    // A body declared larger than the limit is answered 413 and discarded as
    // it arrives, never stored: without a limit one upload could take all
    // memory (the library holds a request's body, and its parsed parts,
    // until the reply is sent).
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
    if (!svr.bind_to_port("localhost", port)) {
        std::cout << nameServer << " cannot listen on localhost port " << port << " (in use, or not allowed) ...\n";
        return;
    }
    svr.listen_after_bind();
}
