// TLS for the agent's web requests through OpenSSL: the system's trusted
// certificates, the host name sent (SNI) and verified.

#include <openssl/ssl.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>

#include "tls_client.hpp"
#include "web_transport.hpp"

namespace zelvo::gateway::web {

asio::awaitable<Result<Hop>> tlsExchange(Client& client, beast::tcp_stream connection, const WebUrl& url,
                                         const std::string& method, const std::string& body) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(connection), tlsClientContext());
  // SNI carries host names, not addresses, so an IP literal skips this step. Verification below
  // still checks the certificate against url.host.
  if (!parseIpAddress(url.host) && !SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str())) {
    co_return Error("TLS: cannot set the host name");
  }
  // Both settings must be in place before the handshake, which is where the certificate is
  // checked.
  stream.set_verify_mode(asio::ssl::verify_peer);
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  beast::get_lowest_layer(stream).expires_at(client.soon(client.request_.connect));
  auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::client, kTuple);
  if (hec) {
    Error e = client.timeoutOr(hec, "TLS handshake with " + url.host);
    // The handshake error alone seldom says what was wrong with the certificate, so OpenSSL's
    // verification reason is appended when there is one.
    if (long v = SSL_get_verify_result(stream.native_handle()); v != X509_V_OK) {
      e = Error(e.message() + " (" + X509_verify_cert_error_string(v) + ")");
    }
    co_return e;
  }
  auto r = co_await client.exchange(stream, url, method, body);
  // The result is settled by now, so the closing exchange gets two seconds of its own and its
  // outcome is ignored.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(kTuple);
  co_return r;
}

}  // namespace zelvo::gateway::web
