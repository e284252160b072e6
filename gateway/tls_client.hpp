#pragma once
// The client side of TLS for every request of the gateway where OpenSSL
// carries it: the system's trusted certificates (SSL_CERT_FILE and
// SSL_CERT_DIR name others), peers always verified. One context, loaded once.

#include <boost/asio/ssl/context.hpp>

namespace zelvo::gateway {

boost::asio::ssl::context& tlsClientContext();

}  // namespace zelvo::gateway
