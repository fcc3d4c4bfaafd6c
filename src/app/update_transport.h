#pragma once
// The updater's HTTP over Qt Network: the manifest GET that check_for_update asks for, and
// the download of a release into memory with its progress.
//
// Every call blocks the thread it is made on until the request has ended, running an event
// loop of its own there with a network manager of its own. Call it on a worker thread,
// never on the GUI thread or the command thread.
//
// Safety rules applied to every request, whatever the caller asks:
// - only https, and http only when `allow_http` (the dangerous insecure-protocol setting);
// - a redirect is followed only to http(s), and never from https to http, and at most
//   kMaxRedirects of them;
// - a body is read up to its limit (the TransportOptions ones) and no further, whatever the
//   status: a Content-Length past the limit fails the request before any of the body is
//   read; bytes past the Content-Length are never taken, and a body short of it fails as a
//   broken-off answer;
// - a TLS certificate error fails the request with the client's message, unless the
//   dangerous certificate or host-name setting covers exactly that error.
//
// Error texts are the detail of a sentence the caller begins ("Не удалось скачать
// обновление: …"): Russian, lower-case, and the client's own message as it comes.
#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updater/transport.h"
#include "updater/updater_settings.h"

namespace talmira::app {

inline constexpr int kMaxRedirects = 10;
// A manifest is a few kilobytes of release notes and URLs; anything far larger is not one.
inline constexpr std::uint64_t kManifestLimit = std::uint64_t{1} << 20;  // 1 MiB
// The installer is held in memory until its signature has been verified, so this is also
// the most memory an update may take.
inline constexpr std::uint64_t kDownloadLimit = std::uint64_t{1} << 30;  // 1 GiB

struct TransportOptions {
    bool allow_http = false;
    bool accept_invalid_certs = false;      // every certificate error but a host-name mismatch
    bool accept_invalid_hostnames = false;  // a certificate for another host name
    // Trusted in addition to the system's certificate authorities, for this transport only.
    // Empty in the application; tests trust their own server's certificate with it.
    QList<QSslCertificate> extra_ca_certificates;
    // A request that receives nothing for this long fails. Not a limit on the whole
    // transfer: a slow but moving download goes on.
    std::chrono::milliseconds inactivity_limit{60'000};
    // The largest body each kind of request takes. The application keeps these; tests
    // lower them rather than send a gigabyte.
    std::uint64_t manifest_limit = kManifestLimit;
    std::uint64_t download_limit = kDownloadLimit;
};

// The options the updater settings ask for.
TransportOptions transport_options(const updater::UpdaterSettings& settings);

// A download's progress, called on the downloading thread in this order: `started` once with
// the first received block (with the Content-Length header's value, when it is a number),
// `received` for every block including the first, and `finished` once after the last one,
// when the body has ended without error. An empty body gets `finished` alone.
struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t block_length)> received;
    std::function<void()> finished;
};

struct DownloadRequest {
    std::string url;
    // Sent after the standard headers, so a caller's header of the same name replaces them.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<std::chrono::milliseconds> time_limit;  // for the whole transfer
};

class UpdateTransport {
  public:
    explicit UpdateTransport(TransportOptions options);

    // A ManifestFetcher: GET with Accept kAcceptManifest and User-Agent kUserAgent. Any
    // HTTP status is an answer; the error text is for a request that got no whole response
    // (connection, TLS, a refused redirect, no data for too long, a body past its limit).
    updater::FetchResult fetch_manifest(const std::string& url) const;

    // GET with Accept kAcceptDownload and User-Agent kUserAgent, the whole body kept in
    // memory. A status outside 2xx fails with download_status_error and reports no progress.
    std::expected<std::vector<std::uint8_t>, std::string> download(
        const DownloadRequest& request, const DownloadProgress& progress) const;

  private:
    TransportOptions options_;
};

}  // namespace talmira::app
