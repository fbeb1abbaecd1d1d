/*
 * Turns two kinds of numeric result, libcurl codes and HTTP statuses, into something a caller can
 * report: a text for the first, a message number for the second. The text lookup tries a constant
 * table, then falls back to a function supplied by the caller and formats its answer into the
 * caller's buffer. The two lookups share no data and keep no state between calls, so they need no
 * set-up and can run in either order.
 */
#include "net/kocurlmsg.h"

#include <cstdio>
#include <cstring>

namespace {

// One table row. The text is a string literal, so curlErrorToMsg can hand out the pointer itself
// without copying, and a caller must neither free nor modify it.
struct CurlText {
    int code;
    const char* text;
};

// Ordered by code; codes absent here are described by libcurl itself.
const CurlText kCurlTexts[] = {
    {1, "The URL you passed to libcurl used a protocol that this libcurl does not support."},
    {2, "Very early initialization code failed."},
    {3, "The URL was not properly formatted."},
    {4, "A requested feature, protocol or option was not found built-in in this libcurl."},
    {5, "Couldn't resolve proxy. The given proxy host could not be resolved."},
    {6, "Couldn't resolve host. The given remote host was not resolved."},
    {7, "Failed to connect() to host or proxy."},
    {8, "The server sent data libcurl couldn't parse."},
    {9, "We were denied access to the resource given in the URL."},
    {10, "While waiting for the server to connect back, an error occurred."},
    {11, "After having sent the FTP password to the server, libcurl expects a proper reply."},
    {12, "During an active FTP session, the server did not connect back in time."},
    {13, "libcurl failed to get a sensible result back from the server as a response to a PASV or EPSV command."},
    {14, "FTP servers return a 227-line as a response to a PASV command."},
    {15, "An internal failure to lookup the host used for the new connection."},
    {17, "Received an error when trying to set the transfer mode to binary or ASCII."},
    {18, "A file transfer was shorter or larger than expected."},
    {19, "This was either a weird reply to a 'RETR' command or a zero byte transfer complete."},
    {21, "When sending custom \"QUOTE\" commands to the remote server, one of the commands returned an error."},
    {22, "This is returned if CURLOPT_FAILONERROR is set TRUE and the HTTP server returns an error code >= 400."},
    {23, "An error occurred when writing received data to a local file, or an error was returned to libcurl from a "
         "write callback."},
    {25, "Failed starting the upload."},
    {26, "There was a problem reading a local file or an error returned by the read callback."},
    {27, "A memory allocation request failed."},
    {28, "Operation timeout. The specified time-out period was reached according to the conditions."},
    {30, "The FTP PORT command returned error."},
    {31, "The FTP REST command returned error."},
    {33, "The server does not support or accept range requests."},
    {34, "This is an odd error that mainly occurs due to internal confusion."},
    {35, "A problem occurred somewhere in the SSL/TLS handshake."},
    {36, "The download could not be resumed because the specified offset was out of the file boundary."},
    {37, "A file given with FILE:// couldn't be opened."},
    {38, "LDAP cannot bind. LDAP bind operation failed."},
    {39, "LDAP search failed."},
    {41, "Function not found. A required zlib function was not found."},
    {42, "Aborted by callback. A callback returned \"abort\" to libcurl."},
    {43, "Internal error. A function was called with a bad parameter."},
    {45, "Interface error. A specified outgoing interface could not be used."},
    {47, "Too many redirects. When following redirects, libcurl hit the maximum amount."},
    {48, "An option passed to libcurl is not recognized/known."},
    {49, "A telnet option string was illegally formatted."},
    {52, "Nothing was returned from the server, and under the circumstances, getting nothing is considered an error."},
    {53, "he specified crypto engine wasn't found."},
    {54, "Failed setting the selected SSL crypto engine as default!"},
    {55, "Failed sending network data."},
    {56, "Failure with receiving network data."},
    {58, "Problem with the local client certificate."},
    {59, "Couldn't use specified cipher."},
    {60, "The remote server's SSL certificate or SSH md5 fingerprint was deemed not OK."},
    {61, "Unrecognized transfer encoding."},
    {62, "Invalid LDAP URL."},
    {63, "Maximum file size exceeded."},
    {64, "Requested FTP SSL level failed."},
    {65, "When doing a send operation curl had to rewind the data to retransmit, but the rewinding operation failed."},
    {66, "Initiating the SSL Engine failed."},
    {67, "The remote server denied curl to login (Added in 7.13.1)"},
    {68, "File not found on TFTP server."},
    {69, "Permission problem on TFTP server."},
    {70, "Out of disk space on the server."},
    {71, "Illegal TFTP operation."},
    {72, "Unknown TFTP transfer ID."},
    {73, "File already exists and will not be overwritten."},
    {74, "This error should never be returned by a properly functioning TFTP server."},
    {75, "Character conversion failed."},
    {76, "Caller must register conversion callbacks."},
    {77, "Problem with reading the SSL CA cert (path? access rights?)"},
    {78, "The resource referenced in the URL does not exist."},
    {79, "An unspecified error occurred during the SSH session."},
    {80, "Failed to shut down the SSL connection."},
    {81, "Socket is not ready for send/recv wait till it's ready and try again. (Added in 7.18.2)"},
    {82, "Failed to load CRL file (Added in 7.19.0)"},
    {83, "Issuer check failed (Added in 7.19.0)"},
    {84, "The FTP server does not understand the PRET command at all or does not support the given argument."},
    {85, "Mismatch of RTSP CSeq numbers."},
    {86, "Mismatch of RTSP Session Identifiers."},
    {87, "Unable to parse FTP file list (during FTP wildcard downloading)."},
    {88, "Chunk callback reported error."},
    {89, "The max connection limit is reached"},
};

} // namespace

// The result has one of two lifetimes. A table text or the empty text lasts for the whole run,
// while a formatted text lives in buffer and is lost when that buffer is reused. Callers must read
// the returned pointer and not buffer, which stays untouched when the table has the code.
const char* curlErrorToMsg(int code, char* buffer, std::size_t size, KoCurlStrErrorFn fn)
{
    // The numbering has gaps (16 and 20, for instance), so a code cannot serve as an array index
    // and the rows are compared one by one. Code 28 ends here with the timeout text, and fn is not
    // called.
    for (const CurlText& entry : kCurlTexts) {
        if (entry.code == code)
            return entry.text;
    }
    // Tested only after the table, so a null buffer is acceptable for a listed code.
    if (buffer == nullptr || size == 0)
        return "";
    // Reached only for codes without a row, such as 0 or 16.
    const char* detail = fn != nullptr ? fn(code) : nullptr;
    // The size passed to snprintf includes the terminator. Code 16 with a null fn and size 8
    // leaves "16: Unk", seven characters and the null.
    std::snprintf(buffer, size, "%d: %s", code, detail != nullptr ? detail : "Unknown curl error code");
    return buffer;
}

// A result of 0 means that the status has no class here, not that the exchange succeeded: 200 and
// 404 both give it.
int getErrorTypeFromHTTPCode(long code)
{
    switch (code) {
    // libcurl reports status 0 when no HTTP response was received, and that case shares its class
    // with 500 and 504.
    case 0:
    case 500:
    case 504:
        return 7503;
    // The 5xx statuses are split over two classes, 500 and 504 above and 501 to 503 here, so a
    // range test could not replace the separate labels.
    case 400:
    case 501:
    case 502:
    case 503:
        return 7514;
    case 401:
    case 407:
        return 7515;
    default:
        return 0;
    }
}
