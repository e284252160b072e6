// Query latency of the document index, in process: median and p99 over the
// queries of a file, each run once to warm up and then timed.
//   docsearch_bench INDEX_DIR QUERIES_FILE
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "skills/docsearch/docsearch.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: docsearch_bench INDEX_DIR QUERIES_FILE\n");
    return 2;
  }
  auto index = zelvo::docsearch::DocIndex::open(argv[1]);
  if (!index) {
    std::fprintf(stderr, "%s\n", index.error().message().c_str());
    return 1;
  }
  std::ifstream in(argv[2]);
  std::vector<std::string> queries;
  for (std::string line; std::getline(in, line);) {
    // Empty lines are dropped so they are not timed as queries.
    if (!line.empty()) queries.push_back(line);
  }
  std::vector<double> ms;
  size_t hits = 0;
  // Pass 0 runs the whole list before pass 1 times any of it, so a measured query follows all the
  // others, not its own warm-up. A failed search in either pass ends the run.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& q : queries) {
      zelvo::docsearch::SearchOptions o;
      o.query = q;
      o.limit = 20;
      const auto t0 = std::chrono::steady_clock::now();
      auto r = (*index)->search(o);
      const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      if (!r) {
        std::fprintf(stderr, "%s: %s\n", q.c_str(), r.error().message().c_str());
        return 1;
      }
      // Only the second pass counts, so hits is the total for one run of the list, at most 20 per
      // query.
      if (pass == 1) {
        ms.push_back(took);
        hits += r->size();
      }
    }
  }
  std::sort(ms.begin(), ms.end());
  // Both are read straight from the sorted times without interpolation: for 200 queries the median
  // is element 100 and the p99 element 198.
  const double median = ms[ms.size() / 2], p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  std::printf("in process: %zu queries, median %.2f ms, p99 %.2f ms, %zu hits\n", ms.size(), median, p99, hits);
  return 0;
}
