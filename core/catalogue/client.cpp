#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "core/catalogue/catalogue.h"
#include "core/common/text.h"

namespace orlune {

// The caches that the exchanges share. The connection cache is not among them: libcurl does not
// support sharing it between threads that run at the same time.
struct CatalogueClient::Share {
  const bool initialised;    // libcurl's global state, counted per user
  CURLSH* handle = nullptr;  // null when setting up failed; every exchange then fails
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Share() : initialised(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
    if (initialised) handle = curl_share_init();
    if (!handle) return;
    const CURLSHcode setup[] = {
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, static_cast<curl_lock_function>(&Share::lock)),
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, static_cast<curl_unlock_function>(&Share::unlock)),
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this),
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION),
    };
    for (const CURLSHcode code : setup) {
      if (code != CURLSHE_OK) {
        curl_share_cleanup(handle);
        handle = nullptr;
        return;
      }
    }
  }
  ~Share() {
    if (handle) curl_share_cleanup(handle);
    if (initialised) curl_global_cleanup();
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks.at(data).unlock();
  }
};

namespace {

// One exchange in progress. Only a 200 body is kept, and only its first kCatalogueBodyLimit
// bytes: the transfer is stopped as soon as either rule says no more bytes are wanted.
struct Exchange {
  CURL* easy = nullptr;
  CatalogueAnswer answer;
  bool refused = false;  // stopped at the first body bytes of a status other than 200
  bool full = false;     // stopped once the limit was reached
  std::array<char, CURL_ERROR_SIZE> errorText{};

  static std::size_t receive(char* data, std::size_t, std::size_t size, void* user) {
    auto& self = *static_cast<Exchange*>(user);
    curl_easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &self.answer.status);
    if (self.answer.status != 200) {
      self.refused = true;
      return 0;
    }
    const std::size_t room = kCatalogueBodyLimit - self.answer.body.size();
    const std::size_t taken = std::min(size, room);
    self.answer.body.append(data, taken);
    if (taken < size) self.full = true;
    return taken;
  }
};

// libcurl's own description of a failed exchange, in the lower case of our messages.
Error exchangeError(CURLcode code, const Exchange& exchange) {
  std::string text =
      exchange.errorText.front() != '\0' ? exchange.errorText.data() : curl_easy_strerror(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) text.pop_back();
  return asciiLower(toValidUtf8(text));
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

}  // namespace

CatalogueClient::CatalogueClient(std::string base, std::chrono::milliseconds timeLimit)
    : base(std::move(base)), timeLimit(timeLimit), share(std::make_unique<Share>()) {}

CatalogueClient::~CatalogueClient() = default;

Result<CatalogueAnswer> CatalogueClient::get(std::string_view operationPath) const {
  return fetch(std::string(kCataloguePath) + std::string(operationPath));
}

Result<CatalogueAnswer> CatalogueClient::fetch(std::string_view pathAndQuery) const {
  const std::string address = base + std::string(pathAndQuery);
  Exchange exchange;  // outlives the handle, which writes into its error text
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy || !share->handle) return Error("cannot start an http exchange");
  exchange.easy = easy.get();
  CURL* const h = easy.get();
  // Everything else keeps libcurl's defaults: no cookie engine, no headers of our own, no
  // content encodings asked for.
  const CURLcode setup[] = {
      curl_easy_setopt(h, CURLOPT_URL, address.c_str()),
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L),
      curl_easy_setopt(h, CURLOPT_SHARE, share->handle),
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L),  // threads: no SIGALRM for name-lookup time limits
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count())),
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L),
      curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(h, CURLOPT_ERRORBUFFER, exchange.errorText.data()),
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, static_cast<curl_write_callback>(&Exchange::receive)),
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange),
  };
  for (const CURLcode code : setup) {
    if (code != CURLE_OK) return exchangeError(code, exchange);
  }

  const CURLcode code = curl_easy_perform(h);
  if (exchange.refused) return std::move(exchange.answer);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && exchange.full)) return exchangeError(code, exchange);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &exchange.answer.status);
  if (exchange.answer.status != 200) exchange.answer.body.clear();
  return std::move(exchange.answer);
}

}  // namespace orlune
