// Owners of libcurl's handles.
#pragma once

#include "core/owner.h"

#include <curl/curl.h>

namespace sorvel_desktop_lib::platform {

using EasyOwner = FreeOwner<CURL, curl_easy_cleanup>;
using MultiOwner = FreeOwner<CURLM, curl_multi_cleanup>;
using ShareOwner = FreeOwner<CURLSH, curl_share_cleanup>;
using UrlOwner = FreeOwner<CURLU, curl_url_cleanup>;
using HeaderListOwner = FreeOwner<curl_slist, curl_slist_free_all>;
using CurlTextOwner = FreeOwner<char, curl_free>;  // a string libcurl allocated

}  // namespace sorvel_desktop_lib::platform
