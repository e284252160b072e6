#pragma once
// What the agent's web requests may reach: public addresses only. The model
// picks URLs, and pages it reads can pick them for it, so this machine, the
// user's network and the cloud's metadata service are out of reach unless
// the user listed an address on purpose.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::gateway {

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // an IPv4 address in the first four
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Dotted-quad IPv4 or IPv6 text (brackets and a zone are not accepted).
std::optional<IpAddress> parseIpAddress(std::string_view text);
std::string ipAddressText(const IpAddress& a);

// The kind of range an address lies in when it is not public ("loopback",
// "private", ...), or "" for a public address. IPv4 carried inside IPv6
// (mapped, compatible, 6to4, Teredo, NAT64, ISATAP) is judged by the IPv4.
std::string nonPublicRange(const IpAddress& a);

// "localhost", "*.localhost" (any case, a final dot too).
bool isLocalhostName(std::string_view host);

class NetworkGuard {
 public:
  NetworkGuard() = default;
  // Whitelist entries: addresses and CIDR ranges. Names and unreadable
  // entries are not applied; ignored() lists them for the log.
  explicit NetworkGuard(const std::vector<std::string>& whitelist);
  // "" when the address may be reached, else why not
  // ("blocked private or local address 10.0.0.5").
  std::string refusal(const IpAddress& a) const;
  const std::vector<std::string>& ignored() const { return ignored_; }

 private:
  struct Range {
    IpAddress base;
    int prefix = 0;
  };
  std::vector<Range> allowed_;
  std::vector<std::string> ignored_;
};

}  // namespace zelvo::gateway
