// Descriptive texts for libcurl result codes and the class of an HTTP status.
// Plain functions: nothing here loads or links libcurl.
#pragma once

#include <cstddef>

typedef const char* (*KoCurlStrErrorFn)(int code);

// The text for code: a constant description for the codes libcurl documents
// as stable; for any other code the buffer receives "<code>: " and fn(code)
// (or "Unknown curl error code" when fn is null or gives null), cut to size
// and terminated, and the buffer is returned.  size 0 with such a code gives
// the empty constant text.
const char* curlErrorToMsg(int code, char* buffer, std::size_t size, KoCurlStrErrorFn fn);

// Message class of a failed HTTP exchange by status: 0, 500 and 504 give
// 7503; 400, 501, 502 and 503 give 7514; 401 and 407 give 7515; others 0.
int getErrorTypeFromHTTPCode(long code);
