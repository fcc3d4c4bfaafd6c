#pragma once
// What the programs' HTTP and mail clients share of libcurl: its global state, made once;
// one handle a transfer; the programs' User-Agent; and what a failure means.
#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>

#include "core/http_client.h"

namespace talmira::curl {

void init_once();

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

const std::string& user_agent();

// Sets the options every transfer has: the timeouts, no signals, the CA file, revocation on
// a best-effort basis, and `cancelled` asked while it waits. `error_text` is filled on
// failure (CURL_ERROR_SIZE bytes).
void set_common(CURL* easy, const HttpOptions& options, char* error_text);

HttpFault fault_of(CURLcode code);
HttpError error_of(CURL* easy, CURLcode code, const char* error_text);

}  // namespace talmira::curl
