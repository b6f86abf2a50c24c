// libcurl's types and constants. Its functions are never linked: they are bound at run time
// (curl_binding.h). The multipart form functions that the transport binds are deprecated in
// libcurl's headers but still part of its interface.
#pragma once

#ifndef CURL_DISABLE_DEPRECATION
#define CURL_DISABLE_DEPRECATION
#endif
#include <curl/curl.h>
