#include "desktop/fetch_module.hpp"
#include "platform/module.hpp"

namespace zelvo::desktop {

// libcurl and OpenSSL only when an update is looked for.
Result<Fetcher*> loadFetcher() {
  auto sym = module::symbol(kFetchModuleFile, kFetchModuleSymbol);
  if (!sym) return sym.error();
  return reinterpret_cast<FetcherFactory>(*sym)();
}

}  // namespace zelvo::desktop
