// The model services' rules for stand-ins written in other languages (the
// page's tests): model_rules PROFILE < request.json prints nothing and exits
// 0 when the service takes the request, else the status on the first line
// and the service's error body on the second, and exits 1.

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "support/model_rules.hpp"

int main(int argc, char** argv) {
  const auto profile = zelvo::test::profileNamed(argc > 1 ? argv[1] : "openai");
  if (!profile) {
    std::fprintf(stderr, "model_rules: unknown profile %s\n", argv[1]);
    return 2;
  }
  const std::string body((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const auto refused = zelvo::test::refusal(*profile, body);
  if (!refused) return 0;
  std::printf("%u\n%s\n", refused->status, refused->body.c_str());
  return 1;
}
