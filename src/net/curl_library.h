// libcurl, loaded on first use instead of at start-up. libcurl pulls in some thirty shared
// libraries (TLS, Kerberos, LDAP, ...) whose loading and relocation would otherwise be paid by every
// start, although most starts never download anything. Any thread may call LoadCurlLibrary; the
// table it returns lives until the process ends.
#pragma once

#include <curl/curl.h>

// The handful of libcurl entry points the downloader uses, resolved from the shared library.
struct CurlLibrary {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The loaded table, or null when libcurl cannot be loaded (the reason is logged once). Loads and
// initialises libcurl the first time only; later calls return the same answer.
const CurlLibrary* LoadCurlLibrary();
