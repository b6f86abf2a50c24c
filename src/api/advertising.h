// Advertisements for private accounts: whether the logged-in account is one, and the current
// advertisement of the advertising service with its image kept in the user's "ads/" cache.
//
// The result text (AdsResultText) is the image's local path, "|", then one entry per link area
// "URL;X;Y;W;H", the entries joined by "|"; without links the path is followed by a single "|".
#pragma once

#include <string>

#include "platform/json.h"
#include "session/session.h"

namespace kv {

// 1 when the session's account state holds "private" (any letter case), else 0. The session
// must be valid; not logged in: 0 with last error 66.
int kvDisplayAds(SdkSession* session);

// The AdsResultText, or "" when there is no advertisement or anything fails (the last error is
// set only for a session that is not logged in: 66). The session must be valid.
std::string kvGetAds(SdkSession* session);

// The advertising service's request address for the session: its fixed host (in development
// mode KV_ADSHOST may name a loopback "host:port" instead) + "/ads.php?pid=..&pn=..&lg=..".
std::string adsRequestUrl(const SdkSession* session, const std::string& language);

// The cache file name an image address gives: the last segment of its path (query and fragment
// dropped); "" when its extension is not jpg, jpeg or png (any case) or the name is unusable:
// control characters, "\\" and "|" (the separator of the result text).
std::string adsImageName(const std::string& imageUrl);

// The link areas of an answer's "LINKS" member as "URL;X;Y;W;H" joined by "|".
std::string adsLinkText(const rt::JsonValue* links);

}  // namespace kv
