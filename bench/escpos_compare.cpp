// Times the encoder on one receipt, for the side-by-side comparison script.
//   escpos_compare --dump [--no-logo]        prints the receipt JSON
//   escpos_compare ITERATIONS [--no-logo]    prints the median encode time in µs
// --no-logo leaves the picture out (the other encoder converts pictures
// from RGBA, which dominates its time).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "printer/escpos.h"
#include "receipt_fixture.h"

int main(int argc, char** argv) {
  using namespace nuvra;
  auto j = bench::typical_receipt();
  if (argc > 2 && std::strcmp(argv[2], "--no-logo") == 0) j["lines"].erase(0);
  if (argc > 1 && std::strcmp(argv[1], "--dump") == 0) {
    std::puts(j.dump().c_str());
    return 0;
  }
  const int iterations = argc > 1 ? std::stoi(argv[1]) : 2000;
  j["target"] = {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", 9100}};
  const auto request = printer::read_thermal_print_request(json::Document::of(j));
  std::vector<double> us;
  size_t bytes = 0;
  for (int i = 0; i < iterations + iterations / 10; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto job = printer::escpos::encode(request);
    const auto t1 = std::chrono::steady_clock::now();
    bytes = job->size();
    if (i >= iterations / 10) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::nth_element(us.begin(), us.begin() + us.size() / 2, us.end());
  std::printf("%.3f %zu\n", us[us.size() / 2], bytes);
  return 0;
}
