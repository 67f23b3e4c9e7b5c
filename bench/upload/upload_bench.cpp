// Runs the built `pelmora upload` and `pelmora deploy-site` as a user would,
// against the stand-in service on loopback, beside `curl -T` of the same
// bytes to the same kind of store, and prints wall time, throughput, CPU,
// peak RSS and peak threads of each, with the ratios pelmora / curl. See
// bench/README.md.

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/bench_support.h"
#include "upload/child_process.h"
#include "upload/stand_in.h"

namespace {

using namespace pelmora::bench;
namespace fs = std::filesystem;

// Printed after any error in the arguments.
const char* const usage =
    "Usage: upload_bench [--size-mib 1024] [--concurrency 4] [--small-files 64] [--small-kib 1024]\n"
    "                    [--site-files 2001] [--site-kb 2000] [--repeat 1]\n"
    "                    [--cases large8,large1,small,site,latency,rate] [--latency-ms 0,20,50,100]\n"
    "                    [--latency-size-mib 64] [--pelmora PATH] [--service PATH]\n";

struct settings {
  std::int64_t sizeMiB = 1024;
  int concurrency = 4;
  int smallFiles = 64;
  std::int64_t smallKiB = 1024;
  int siteFiles = 2001;
  std::int64_t siteKB = 2000;
  int repeat = 1;
  // The latency and rate cases run only when named in --cases.
  std::vector<std::string> cases = {"large8", "large1", "small", "site"};
  std::vector<int> latenciesMs = {0, 20, 50, 100};
  std::int64_t latencySizeMiB = 64;
  // --pelmora and --service replace these binaries.
  fs::path pelmora = PELMORA_BINARY;
  fs::path service = DEV_SERVICE_BINARY;

  // Names that match no case are accepted but never run.
  bool Runs(const std::string& name) const { return std::find(cases.begin(), cases.end(), name) != cases.end(); }
};

std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> items;
  std::stringstream in(text);
  // "large8,site" splits into two items; "a,,b" keeps an empty middle item.
  for (std::string item; std::getline(in, item, ',');) items.push_back(item);
  return items;
}

long long positive(const std::string& name, const std::string& text) {
  char* end = nullptr;
  // The whole text must be a number of 1 or more, so "12x", "0" and "" are all rejected.
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || value < 1) throw std::runtime_error(name + " needs a positive number\n" + usage);
  return value;
}

std::vector<int> latencyList(const std::string& text) {
  std::vector<int> latencies;
  for (const auto& item : splitList(text)) {
    // "0" is allowed as a special case, and other values are capped at 60000. For example,
    // "0,20,90000" becomes 0, 20, 60000.
    latencies.push_back(item == "0" ? 0 : static_cast<int>(std::min(positive("--latency-ms", item), 60000LL)));
  }
  return latencies;
}

settings parseSettings(int argc, char** argv) {
  settings s;
  for (int i = 1; i < argc; i += 2) {
    std::string name = argv[i];
    // Every option takes a value, so a lone trailing name is an error.
    if (i + 1 == argc) throw std::runtime_error("missing value of " + name + "\n" + usage);
    std::string value = argv[i + 1];
    // Sizes are capped at 5120 MiB.
    if (name == "--size-mib") s.sizeMiB = std::min(positive(name, value), 5120LL);
    else if (name == "--concurrency") s.concurrency = static_cast<int>(positive(name, value));
    else if (name == "--small-files") s.smallFiles = static_cast<int>(positive(name, value));
    else if (name == "--small-kib") s.smallKiB = positive(name, value);
    else if (name == "--site-files") s.siteFiles = static_cast<int>(positive(name, value));
    else if (name == "--site-kb") s.siteKB = positive(name, value);
    else if (name == "--repeat") s.repeat = static_cast<int>(positive(name, value));
    else if (name == "--cases") s.cases = splitList(value);
    else if (name == "--latency-ms") s.latenciesMs = latencyList(value);
    else if (name == "--latency-size-mib") s.latencySizeMiB = std::min(positive(name, value), 5120LL);
    else if (name == "--pelmora") s.pelmora = value;
    else if (name == "--service") s.service = value;
    else throw std::runtime_error("unknown option " + name + "\n" + usage);
  }
  return s;
}

// One tool's figures in one case: medians over the repeats (peaks: the
// highest), the requests per run, and its store's CPU per run.
struct row {
  std::string tool;
  ProcessFigures figures;
  RequestCounts requests;
  double storeCPU = 0;
};

// After sorting, index size/2 picks the middle of an odd count and the upper middle of an even
// one. Wall time and CPU are sorted separately, while the peaks take the maximum over all runs.
ProcessFigures summarise(std::vector<ProcessFigures> runs) {
  auto median = [&](double ProcessFigures::*field) {
    std::sort(runs.begin(), runs.end(), [&](const auto& a, const auto& b) { return a.*field < b.*field; });
    return runs[runs.size() / 2].*field;
  };
  ProcessFigures summary{.wallSeconds = median(&ProcessFigures::wallSeconds),
                         .cpuSeconds = median(&ProcessFigures::cpuSeconds)};
  for (const auto& run : runs) {
    summary.peakRSSMiB = std::max(summary.peakRSSMiB, run.peakRSSMiB);
    summary.peakThreads = std::max(summary.peakThreads, run.peakThreads);
  }
  return summary;
}

// Figures of runs one after another, as one: times add up, peaks do not.
ProcessFigures sequence(const std::vector<ProcessFigures>& runs) {
  ProcessFigures total;
  for (const auto& run : runs) {
    total.wallSeconds += run.wallSeconds;
    total.cpuSeconds += run.cpuSeconds;
    total.peakRSSMiB = std::max(total.peakRSSMiB, run.peakRSSMiB);
    total.peakThreads = std::max(total.peakThreads, run.peakThreads);
  }
  return total;
}

void printHeader(const std::string& title) {
  std::cout << "\n" << title << "\n"
            << fmt::format("  {:<26} {:>8} {:>8} {:>7} {:>9} {:>8} {:>7} {:>9} {:>11}\n", "tool", "wall s", "MB/s",
                           "CPU s", "CPU s/GiB", "RSS MiB", "threads", "requests", "store CPU s")
            << "  (requests: API calls + PUTs per run)\n";
}

void printRow(const row& r, std::int64_t bytes) {
  const ProcessFigures& f = r.figures;
  // Curl rows carry no counts, so they show "-".
  std::string requests = r.requests.api + r.requests.puts == 0
                             ? "-"
                             : fmt::format("{}+{}", r.requests.api, r.requests.puts);
  std::cout << fmt::format("  {:<26} {:>8.2f} {:>8.1f} {:>7.2f} {:>9.2f} {:>8.1f} {:>7} {:>9} {:>11.2f}\n", r.tool,
                           f.wallSeconds, static_cast<double>(bytes) / 1e6 / f.wallSeconds, f.cpuSeconds,
                           f.cpuSeconds / (static_cast<double>(bytes) / gibibyte), f.peakRSSMiB, f.peakThreads,
                           requests, r.storeCPU);
}

void printRatios(const row& pelmora, const row& curl) {
  // Throughput is curl's wall over pelmora's, so a value above 1 means pelmora was faster.
  std::cout << fmt::format("  pelmora / curl: throughput {:.2f}x, CPU {:.2f}x",
                           curl.figures.wallSeconds / pelmora.figures.wallSeconds,
                           pelmora.figures.cpuSeconds / curl.figures.cpuSeconds)
            << std::endl;
}

// The first three fields of /proc/loadavg: the machine is shared.
std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen + "\n";
}

class benchRun {
 public:
  // s_ is declared before scratch_, so it is set first. Every file, store and log of the run lives
  // under the scratch directory and goes with it. "home" serves as HOME for every pelmora run.
  explicit benchRun(settings s) : s_(std::move(s)) { fs::create_directories(scratch_.Path() / "home"); }

  void Large(int partMiB) {
    fs::path file = scratch_.Path() / "large.bin";
    std::int64_t size = s_.sizeMiB << 20;
    // The file is kept between large8 and large1, and the fixed seed gives the same bytes either
    // way.
    if (!fs::exists(file)) WriteRandomFile(file, size);
    auto [pelmora, curl] = compare(
        partMiB, static_cast<int>(std::max<std::int64_t>(8, s_.sizeMiB)),
        [&](StandIn& standIn) { return runPelmora(standIn, {"upload", "--file", file.string()}); },
        [&](StandIn& standIn) { return runCurl(file, standIn.SingleUploadURLs({size}).front()); });
    printHeader(fmt::format("One {} MiB file, {} MiB parts, concurrency {}", s_.sizeMiB, partMiB, s_.concurrency));
    printRow(pelmora, size);
    printRow(curl, size);
    printRatios(pelmora, curl);
  }

  void Small() {
    std::vector<std::string> args = {"upload"};
    std::vector<fs::path> files;
    std::int64_t size = s_.smallKiB << 10;
    for (int i = 0; i < s_.smallFiles; ++i) {
      files.push_back(scratch_.Path() / "small" / fmt::format("file-{:03}.bin", i));
      fs::create_directories(files.back().parent_path());
      // Each file is seeded by its index, so the files differ.
      if (!fs::exists(files.back())) WriteRandomFile(files.back(), size, static_cast<std::uint64_t>(i));
      args.insert(args.end(), {"--file", files.back().string()});
    }
    auto [pelmora, curl] = compare(
        8, static_cast<int>(std::max<std::int64_t>(8, (size + (1 << 20) - 1) >> 20)),
        [&](StandIn& standIn) { return runPelmora(standIn, args); },
        [&](StandIn& standIn) {
          // All URLs are fetched before the timed curl runs, so the API calls that make them are
          // outside curl's figures.
          auto urls = standIn.SingleUploadURLs(std::vector<std::int64_t>(files.size(), size));
          std::vector<ProcessFigures> runs;
          for (size_t i = 0; i < files.size(); ++i) runs.push_back(runCurl(files[i], urls[i]));
          return sequence(runs);
        });
    curl.tool = fmt::format("{} x curl -T, one by one", s_.smallFiles);
    printHeader(fmt::format("{} files of {} KiB, each its own task, concurrency {}", s_.smallFiles, s_.smallKiB,
                            s_.concurrency));
    // Bytes cover all files, e.g. 64 × 1 MiB.
    printRow(pelmora, size * s_.smallFiles);
    printRow(curl, size * s_.smallFiles);
    printRatios(pelmora, curl);
  }

  void Site() {
    fs::path dir = scratch_.Path() / "site";
    // Integer division: 2000 KB over 2001 files gives 999 bytes each, 1998999 in all.
    std::int64_t bytes = writeSite(dir, s_.siteKB * 1000 / s_.siteFiles);
    StandIn standIn(s_.service, scratch_.Path() / "store-site", 8);
    std::vector<ProcessFigures> runs;
    for (int i = 0; i < s_.repeat; ++i) runs.push_back(runPelmora(standIn, {"deploy-site", "--dir", dir.string()}));
    row deploy{.tool = "pelmora deploy-site", .figures = summarise(runs), .requests = perRun(standIn.TakeRequestCounts())};
    deploy.storeCPU = standIn.Stop().cpuSeconds / s_.repeat;
    printHeader(fmt::format("A site of {} files, {} KB in all, concurrency {}", s_.siteFiles, s_.siteKB, s_.concurrency));
    printRow(deploy, bytes);
    std::cout << fmt::format("  {:.1f} files/s, {:.1f} ms of wall time per file",
                             s_.siteFiles / deploy.figures.wallSeconds,
                             deploy.figures.wallSeconds * 1000 / s_.siteFiles)
              << std::endl;
  }

  // One file in 8 MiB and in 1 MiB parts with the API's replies held, and a
  // site of small files with the API's and the store's replies held, then
  // with the API's alone.
  // --limit-rate on one large file and on many small ones: the rate the
  // whole run achieved (all its bytes over its wall time) against the limit.
  void RateTable() {
    // bytesPerSecond is the figure the achieved rate is compared with; limit is the text passed to
    // --limit-rate.
    struct rateCase {
      std::string title;
      int files;
      std::int64_t size;
      std::string limit;
      std::int64_t bytesPerSecond;
    };
    const rateCase cases[] = {{"one 48 MiB file", 1, 48 << 20, "8M", 8 << 20},
                              {"300 files of 20 KiB", 300, 20 << 10, "1M", 1 << 20}};
    std::cout << fmt::format("\nRate limit (--limit-rate), concurrency {}\n", s_.concurrency)
              << fmt::format("  {:<22} {:>6} {:>12} {:>8} {:>14} {:>7}\n", "case", "limit", "bytes/s", "wall s",
                             "achieved B/s", "ratio");
    for (const auto& c : cases) {
      std::vector<std::string> args = {"upload", "--limit-rate", c.limit};
      for (int i = 0; i < c.files; ++i) {
        fs::path file = scratch_.Path() / "rate" / fmt::format("{}-{:03}.bin", c.size, i);
        fs::create_directories(file.parent_path());
        if (!fs::exists(file)) WriteRandomFile(file, c.size, static_cast<std::uint64_t>(i));
        args.insert(args.end(), {"--file", file.string()});
      }
      // Each case gets a fresh store, which is removed afterwards, so the next case starts empty.
      StandIn standIn(s_.service, scratch_.Path() / "store-rate", 8);
      std::vector<ProcessFigures> runs;
      for (int i = 0; i < s_.repeat; ++i) runs.push_back(runPelmora(standIn, args));
      standIn.Stop();
      fs::remove_all(scratch_.Path() / "store-rate");
      const double wall = summarise(runs).wallSeconds;
      // For example, 48 MiB (50331648 bytes) in 6.5 s is about 7743330 B/s, a ratio of about
      // 0.923.
      const double achieved = static_cast<double>(c.size * c.files) / wall;
      std::cout << fmt::format("  {:<22} {:>6} {:>12} {:>8.2f} {:>14.0f} {:>6.3f}x\n", c.title, c.limit,
                               c.bytesPerSecond, wall, achieved, achieved / static_cast<double>(c.bytesPerSecond))
                << std::flush;
    }
  }

  void LatencyTable() {
    fs::path file = scratch_.Path() / "latency.bin";
    const std::int64_t size = s_.latencySizeMiB << 20;
    if (!fs::exists(file)) WriteRandomFile(file, size);
    fs::path site = scratch_.Path() / "latency-site";
    // The site is written once, at 1000 bytes a file, and reused at every latency.
    if (!fs::exists(site)) writeSite(site, 1000);
    std::cout << fmt::format("\nLatency: one {} MiB file in 8 and in 1 MiB parts (API replies held), a site of {} "
                             "files of 1 KB (API and store replies held, then API alone), concurrency {}\n",
                             s_.latencySizeMiB, s_.siteFiles, s_.concurrency)
              << fmt::format("  {:>7} {:>9} {:>10} {:>9} {:>10} {:>7} {:>8} {:>8} {:>10} {:>8} {:>8}\n", "latency",
                             "8M MiB/s", "requests", "1M MiB/s", "requests", "1M/8M", "site s", "files/s", "requests",
                             "site s*", "files/s*")
              << "  (requests: API calls + PUTs per run; 1M/8M: wall time of 1 MiB parts over 8 MiB parts;\n"
                 "   *: the store answering at once)\n";
    const std::vector<std::string> upload = {"upload", "--file", file.string()};
    const std::vector<std::string> deploy = {"deploy-site", "--dir", site.string()};
    for (int ms : s_.latenciesMs) {
      // storeMs 0 holds only the API's replies. The Latency without storeMs below holds the
      // store's replies as long as the API's.
      const Latency apiOnly{.apiMs = ms, .storeMs = 0};
      auto [eight, eightRequests] = latencyRun(8, apiOnly, upload);
      auto [one, oneRequests] = latencyRun(1, apiOnly, upload);
      auto [both, bothRequests] = latencyRun(8, Latency{.apiMs = ms}, deploy);
      auto [api, apiRequests] = latencyRun(8, apiOnly, deploy);
      // MiB/s is the file's MiB over the median wall time.
      const double mib = static_cast<double>(s_.latencySizeMiB);
      std::cout << fmt::format("  {:>5}ms {:>9.1f} {:>10} {:>9.1f} {:>10} {:>6.2f}x {:>8.2f} {:>8.1f} {:>10} {:>8.2f} "
                               "{:>8.1f}\n",
                               ms, mib / eight.wallSeconds, eightRequests, mib / one.wallSeconds, oneRequests,
                               one.wallSeconds / eight.wallSeconds, both.wallSeconds, s_.siteFiles / both.wallSeconds,
                               bothRequests, api.wallSeconds, s_.siteFiles / api.wallSeconds)
                << std::flush;
    }
  }

 private:
  using runner = std::function<ProcessFigures(StandIn&)>;

  // Median figures of `args` against a fresh stand-in, and its requests per run.
  std::pair<ProcessFigures, std::string> latencyRun(int partMiB, const Latency& latency,
                                                    const std::vector<std::string>& args) {
    StandIn standIn(s_.service, scratch_.Path() / "store-latency", partMiB, latency);
    std::vector<ProcessFigures> runs;
    for (int i = 0; i < s_.repeat; ++i) runs.push_back(runPelmora(standIn, args));
    RequestCounts counts = perRun(standIn.TakeRequestCounts());
    standIn.Stop();
    fs::remove_all(scratch_.Path() / "store-latency");
    return {summarise(runs), fmt::format("{}+{}", counts.api, counts.puts)};
  }

  // Runs pelmora and curl by turns, each against its own stand-in: pelmora's
  // cuts parts of `partMiB`, curl's takes the whole file in one PUT.
  std::pair<row, row> compare(int partMiB, int curlPartMiB, const runner& pelmora, const runner& curl) {
    StandIn pelmoraStore(s_.service, scratch_.Path() / "store-pelmora", partMiB);
    StandIn curlStore(s_.service, scratch_.Path() / "store-curl", curlPartMiB);
    std::vector<ProcessFigures> pelmoraRuns;
    std::vector<ProcessFigures> curlRuns;
    for (int i = 0; i < s_.repeat; ++i) {
      pelmoraRuns.push_back(pelmora(pelmoraStore));
      curlRuns.push_back(curl(curlStore));
    }
    row pelmoraRow{.tool = "pelmora upload", .figures = summarise(pelmoraRuns),
                   .requests = perRun(pelmoraStore.TakeRequestCounts())};
    row curlRow{.tool = "curl -T (one stream)", .figures = summarise(curlRuns), .requests = {}};
    // Stores are stopped after the runs, and each one's total CPU is shared over the repeats.
    pelmoraRow.storeCPU = pelmoraStore.Stop().cpuSeconds / s_.repeat;
    curlRow.storeCPU = curlStore.Stop().cpuSeconds / s_.repeat;
    removeStores();
    return {pelmoraRow, curlRow};
  }

  ProcessFigures runPelmora(const StandIn& standIn, std::vector<std::string> args) {
    // args is a copy, so the caller's list is unchanged. The binary is put first and the
    // concurrency option last.
    args.insert(args.begin(), s_.pelmora.string());
    args.insert(args.end(), {"--upload-concurrency", std::to_string(s_.concurrency)});
    // PELMORA_URL, PELMORA_TOKEN and HOME override the inherited environment. Each run truncates
    // pelmora.log, so a failure shows only that run's output.
    ChildProcess child({.argv = args,
                        .env = {"PELMORA_URL=" + standIn.BaseURL(), "PELMORA_TOKEN=" + standIn.Token(),
                                "HOME=" + (scratch_.Path() / "home").string()},
                        .output = scratch_.Path() / "pelmora.log"});
    return child.Measure();
  }

  ProcessFigures runCurl(const fs::path& file, const std::string& url) {
    // No "Expect: 100-continue": pelmora sends none either.
    ChildProcess child({.argv = {"curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "-T", file.string(), url},
                        .env = {},
                        .output = scratch_.Path() / "curl.log"});
    return child.Measure();
  }

  // Integer division, e.g. 25 requests over 2 repeats gives 12.
  RequestCounts perRun(RequestCounts counts) const { return {counts.api / s_.repeat, counts.puts / s_.repeat}; }

  // index.html and the rest in folders of 100, `each` bytes apiece.
  std::int64_t writeSite(const fs::path& dir, std::int64_t each) {
    for (int i = 0; i < s_.siteFiles; ++i) {
      // File 0 is index.html, and file i goes in folder i/100. For example, 150 becomes
      // d01/p0150.html, and d00 holds files 1 to 99.
      fs::path file = i == 0 ? dir / "index.html" : dir / fmt::format("d{:02}", i / 100) / fmt::format("p{:04}.html", i);
      fs::create_directories(file.parent_path());
      // Files are rewritten on every call, each holding `each` bytes of 'x'.
      std::ofstream(file) << std::string(static_cast<size_t>(each), 'x');
    }
    return each * s_.siteFiles;
  }

  void removeStores() {
    for (const char* name : {"store-pelmora", "store-curl"}) fs::remove_all(scratch_.Path() / name);
  }

  settings s_;
  ScratchDir scratch_;
};

}  // namespace

int main(int argc, char** argv) {
  try {
    settings s = parseSettings(argc, argv);
    // The handler is installed before any child starts, so an interrupt ends through the
    // exceptions and destructors that kill and reap children.
    InstallInterruptHandler();
    benchRun run(s);
    std::cout << fmt::format("pelmora: {}\nstand-in: {}\n{} run(s) each: medians; peaks are the highest\n",
                             s.pelmora.string(), s.service.string(), s.repeat)
              << "load average at the start: " << loadAverage();
    // Cases run in this fixed order, whatever their order in --cases.
    if (s.Runs("large8")) run.Large(8);
    if (s.Runs("large1")) run.Large(1);
    if (s.Runs("small")) run.Small();
    if (s.Runs("site")) run.Site();
    if (s.Runs("latency")) run.LatencyTable();
    if (s.Runs("rate")) run.RateTable();
    std::cout << "\nload average at the end: " << loadAverage();
    return 0;
  } catch (const std::exception& e) {
    // Any failure, an interrupt included, ends here with status 1 after the scratch directory and
    // any children have been cleaned up by their destructors.
    std::cerr << "upload_bench: " << e.what() << "\n";
    return 1;
  }
}
