// Text form of one HTTP exchange, for the exchange log ("mode" 1).
#pragma once

#include <httplib.h>

#include <string>

// Control characters in what the caller sent (path, query, header names and
// values) are written as \xNN, so every entry keeps its line structure.

// One "name: value\n" line per header, in the header map's order.
std::string dump_headers(const httplib::Headers& headers);

// The whole exchange: request line with its query, request headers, a rule,
// status line, reply headers, and the reply body.
std::string log(const httplib::Request& req, const httplib::Response& res);
