// Checks on a request's head, made before the HTTP library reads its body.
//
// The library inflates a compressed body in full before any handler runs,
// and counts only the compressed bytes against the upload limit; it reads
// "Content-Length: abc" as 0 and "-1" as a body of 2^64 bytes it then waits
// for. The server takes no compressed uploads and only plain decimal
// lengths, so such a request is refused from its head, unread.
#pragma once

#include <httplib.h>

// 0 when the body may be read, else the status to refuse the request with:
// 415 for a "Content-Encoding" other than identity, 501 for a
// "Transfer-Encoding" other than chunked, 400 for a
// "Content-Length" that is not one plain decimal number, 413 for one above
// maxUploadBytes (0: no limit).
int refusalBeforeBody(const httplib::Request& req, long long maxUploadBytes);
