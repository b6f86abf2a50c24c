// libcurl's header lists for the fakes that stand in for libcurl (transport tests, fuzz targets):
// the same singly linked list of copied texts that curl_slist_append builds, freed the same way.
#pragma once

#include <curl/curl.h>

#include <cstdlib>
#include <cstring>

namespace kvtest {

inline curl_slist* fakeSlistAppend(curl_slist* list, const char* text) {
    auto* node = new curl_slist{strdup(text), nullptr};
    if (!list) return node;
    curl_slist* tail = list;
    while (tail->next) tail = tail->next;
    tail->next = node;
    return list;
}

inline void fakeSlistFree(curl_slist* list) {
    while (list) {
        curl_slist* next = list->next;
        free(list->data);
        delete list;
        list = next;
    }
}

}  // namespace kvtest
