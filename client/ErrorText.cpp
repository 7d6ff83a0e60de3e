/*
 * Maps a transport error of the HTTP library to fixed console wording through one stateless
 * switch, returning a new string that the caller owns.
 */
#include "ErrorText.h"

namespace kavrix {

std::string errorText(httplib::Error err) {
    using E = httplib::Error;
    // No default label: -Wswitch flags any error kind a library upgrade adds.
    switch (err) {
        case E::Success: return "Success";
        case E::Unknown: return "Unknown";
        case E::Connection: return "Could not establish connection";
        case E::BindIPAddress: return "Failed to bind IP address";
        case E::Read: return "Failed to read connection";
        case E::Write: return "Failed to write connection";
        case E::ExceedRedirectCount: return "Maximum redirect count exceeded";
        case E::Canceled: return "Connection handling canceled";
        case E::SSLConnection: return "SSL connection failed";
        case E::SSLLoadingCerts: return "SSL certificate loading failed";
        case E::SSLServerVerification: return "SSL server verification failed";
        case E::UnsupportedMultipartBoundaryChars: return "Unsupported HTTP multipart boundary characters";
        case E::Compression: return "Compression failed";
        case E::ConnectionTimeout: return "Connection timed out";
    }
    // Reached when err holds a number that none of the cases names, as a cast integer can; without
    // this return, control would run off the end of a non-void function, which is undefined
    // behaviour.
    return "Invalid";
}

}  // namespace kavrix
