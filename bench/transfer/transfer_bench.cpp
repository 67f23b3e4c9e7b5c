// Uploads one large file to the fake object store on loopback through the
// transfer engine, then the same file with `curl -T` as a single-stream
// reference, and prints throughput, CPU seconds per GiB and peak RSS of
// each, with the store's CPU during each upload. The engine runs once more
// computing each file's digest from the bytes it sends, which is what
// --verify costs the upload. The store runs in a child process, so the
// client's figures are its own. With --repeat N the runs take turns and the
// medians are shown.
//
//   transfer_bench [--size-mib 1024] [--part-mib 8] [--concurrency 4] [--repeat 1]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/client.h"
#include "common/bench_support.h"
#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "fakeservice/object_store.h"
#include "transfer/batch.h"

namespace {

using namespace pelmora;
using bench::CPUSeconds;
using bench::gibibyte;

// The child registers the bench user with this token, and the engine client sends it back, so both
// sides use this one constant.
const char* const benchToken = "bench-token";

// Sizes are in MiB and are shifted left by 20 to get bytes, e.g. 8 becomes 8388608.
struct settings {
  std::int64_t sizeMiB = 1024;
  std::int64_t partMiB = 8;
  int concurrency = 4;
  int repeat = 1;
};

settings parseSettings(int argc, char** argv) {
  settings parsed;
  // Options are read as name/value pairs, so a trailing name with no value is not read. atoll
  // yields 0 for text that is not a number.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    long long value = std::atoll(argv[i + 1]);
    if (name == "--size-mib") parsed.sizeMiB = value;
    else if (name == "--part-mib") parsed.partMiB = value;
    else if (name == "--concurrency") parsed.concurrency = static_cast<int>(value);
    else if (name == "--repeat") parsed.repeat = static_cast<int>(std::max(1LL, value));
    else throw std::runtime_error("unknown option " + name);
  }
  return parsed;
}

// The parent's handle on the forked store: stopWrite is the parent's end of the stop pipe, and the
// URLs come from the report the child writes.
struct storeProcess {
  pid_t pid = -1;
  int stopWrite = -1;  // closing it tells the store to stop
  std::string baseURL;
  std::string projectID;
  std::vector<std::string> curlURLs;  // one single-use URL per curl run
};

// The child: serves until the parent closes the stop pipe.
[[noreturn]] void serveStore(const std::filesystem::path& dataDir, const settings& s, std::int64_t size,
                             int reportWrite, int stopRead) {
  {
    // The inner block makes FakeService's destructor run before std::_Exit, which skips
    // destructors and atexit handlers.
    fakeservice::Options options;
    options.dataDir = dataDir;
    fakeservice::FakeService service(options);
    auto part = s.partMiB << 20;
    // Part size and single limit are set in bytes from --part-mib, e.g. 8 MiB gives 8388608.
    service.Store().Configure({.partSize = part, .singleLimit = part, .urlLifetime = std::chrono::hours(1)});
    service.API().AddUser("bench@example.com", "Bench", benchToken);
    fakeservice::ProjectSeed seed;
    seed.owner = "bench@example.com";
    seed.name = "bench";
    std::string projectID = service.API().AddProject(seed);
    // The report is newline-terminated lines: the base URL, the project ID, then one curl URL per
    // run. startStore splits it on '\n'.
    std::string report = service.BaseURL() + "\n" + projectID + "\n";
    for (int run = 0; run < s.repeat; ++run) {
      // Each run gets its own upload, named reference-0.bin, reference-1.bin and so on, opened for
      // the whole file's size.
      report += service.Store().OpenSingleUpload("curl", "reference-" + std::to_string(run) + ".bin", size) + "\n";
    }
    // A short write ends the child with status 1. The parent then sees too few lines and throws
    // "the store did not start".
    if (write(reportWrite, report.data(), report.size()) != static_cast<ssize_t>(report.size())) std::_Exit(1);
    // Closing the write end gives the parent's read loop its end of file.
    close(reportWrite);
    char ignored;
    // read blocks until the parent closes its end and read returns 0. An error returning -1 also
    // ends the loop.
    while (read(stopRead, &ignored, 1) > 0) {
    }
  }
  std::_Exit(0);
}

// Forks the store and reads its report. Each side closes the pipe ends it does not use. Otherwise
// the parent would keep report[1] open and never see end of file, and the child would keep stop[1]
// open and never see the stop.
storeProcess startStore(const std::filesystem::path& dataDir, const settings& s, std::int64_t size) {
  int report[2];
  int stop[2];
  if (pipe(report) != 0 || pipe(stop) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(report[0]);
    close(stop[1]);
    // serveStore never returns, so the child never runs the parent's code below.
    serveStore(dataDir, s, size, report[1], stop[0]);
  }
  close(report[1]);
  close(stop[0]);
  std::string text;
  char buffer[4096];
  // The loop runs until end of file, which comes once the child has closed report[1].
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  storeProcess store;
  store.pid = pid;
  store.stopWrite = stop[1];
  std::vector<std::string> lines;
  // Only newline-terminated lines are kept; any trailing fragment is dropped.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // With --repeat 3 the report must hold exactly 5 lines.
  if (lines.size() != 2 + static_cast<size_t>(s.repeat)) throw std::runtime_error("the store did not start");
  store.baseURL = lines[0];
  store.projectID = lines[1];
  store.curlURLs.assign(lines.begin() + 2, lines.end());
  return store;
}

// Closing the stop pipe ends the child's read loop so it exits; waitpid reaps it. The exit status
// is not examined.
void stopStore(const storeProcess& store) {
  close(store.stopWrite);
  int status = 0;
  waitpid(store.pid, &status, 0);
}

// One upload's cost. storeCPUSeconds is filled in afterwards by measured.
struct figures {
  std::string tool;
  double wallSeconds;
  double cpuSeconds;
  double peakRSSMiB;
  double storeCPUSeconds = 0;
};

figures uploadWithEngine(const storeProcess& store, const std::filesystem::path& file, const settings& s,
                         bool digests) {
  // RUSAGE_SELF covers this whole process and all its threads, so the difference across the upload
  // is the engine's CPU. The store is excluded because it runs in its own process.
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  auto start = std::chrono::steady_clock::now();

  // start is taken before the client and session are created, so their setup counts toward wall
  // time.
  auto api = client::New(store.baseURL, benchToken);
  auto session = api->CreateUserSession(ctx::Context(), store.projectID, "package");
  if (!session) throw std::runtime_error("session: " + session.error().Message());
  std::vector<transfer::UploadInput> inputs = {{.Path = file.string(), .Name = "bench.bin", .Version = "1", .Site = false}};
  auto ids = transfer::UploadBatch(*api, transfer::Settings{.Digests = digests}, ctx::Context(), session->SessionID,
                                   inputs, s.concurrency, nullptr);
  if (!ids) throw std::runtime_error("upload: " + ids.error().Message());

  // ru_maxrss is the process's peak in KiB over its whole life so far. A later run therefore
  // reports at least the peak of any earlier one.
  auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Labels read like "pelmora (4 x 8 MiB parts, digests)".
  return {fmt::format("pelmora ({} x {} MiB parts{})", s.concurrency, s.partMiB, digests ? ", digests" : ""), wall,
          CPUSeconds(after) - CPUSeconds(before), static_cast<double>(after.ru_maxrss) / 1024.0};
}

// wall includes fork and exec. wait4 returns the rusage of curl alone, so its CPU and peak RSS are
// not mixed with the bench's.
figures uploadWithCurl(const storeProcess& store, const std::filesystem::path& file, int run) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The empty "Expect:" header removes curl's 100-continue wait. -o /dev/null discards the
    // reply, and --fail turns an HTTP error into a nonzero exit.
    execlp("curl", "curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "-T", file.c_str(),
           store.curlURLs[static_cast<size_t>(run)].c_str(), static_cast<char*>(nullptr));
    // If exec fails, exit code 127 reaches the parent, which reports it as "curl failed".
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("curl failed");
  return {"curl -T (one stream)", wall, CPUSeconds(usage), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Runs one upload and adds the store's CPU during it.
template <class Upload>
figures measured(const storeProcess& store, Upload upload) {
  // The store's CPU comes from /proc clock ticks, so it is only as fine as one tick.
  double storeBefore = bench::ProcessCPUSeconds(store.pid);
  figures f = upload();
  f.storeCPUSeconds = bench::ProcessCPUSeconds(store.pid) - storeBefore;
  return f;
}

// Medians over the runs; the peak RSS is the highest.
figures summarise(std::vector<figures> runs) {
  // Each field is sorted on its own, so the medians can come from different runs. Index size/2
  // picks the middle of 3 runs (index 1) and the upper middle of 4 (index 2).
  auto median = [&](double figures::*field) {
    std::sort(runs.begin(), runs.end(), [&](const auto& a, const auto& b) { return a.*field < b.*field; });
    return runs[runs.size() / 2].*field;
  };
  // The braced initializers run left to right, so tool is read from front() before any sort
  // reorders runs.
  figures summary{.tool = runs.front().tool,
                  .wallSeconds = median(&figures::wallSeconds),
                  .cpuSeconds = median(&figures::cpuSeconds),
                  .peakRSSMiB = 0,
                  .storeCPUSeconds = median(&figures::storeCPUSeconds)};
  for (const auto& run : runs) summary.peakRSSMiB = std::max(summary.peakRSSMiB, run.peakRSSMiB);
  return summary;
}

void print(const figures& f, std::int64_t size) {
  double gib = static_cast<double>(size) / gibibyte;
  std::cout << fmt::format("{:<36} {:>8.2f} s {:>9.1f} MB/s {:>8.2f} CPU s/GiB {:>8.1f} MiB peak RSS {:>8.2f} store CPU s\n",
                           f.tool, f.wallSeconds, static_cast<double>(size) / 1e6 / f.wallSeconds, f.cpuSeconds / gib,
                           f.peakRSSMiB, f.storeCPUSeconds);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    settings s = parseSettings(argc, argv);
    bench::ScratchDir scratch;
    // The default 1024 MiB gives 1073741824 bytes.
    std::int64_t size = s.sizeMiB << 20;
    auto file = scratch.Path() / "upload.bin";
    // The default seed is used, so every run uploads the same bytes.
    bench::WriteRandomFile(file, size);

    // Forked before this process starts any thread.
    storeProcess store = startStore(scratch.Path() / "store", s, size);
    // Each repeat runs the engine, the engine with digests, then curl, so slow drift in the
    // machine affects all three alike.
    std::vector<figures> engineRuns, digestRuns, curlRuns;
    for (int run = 0; run < s.repeat; ++run) {
      engineRuns.push_back(measured(store, [&] { return uploadWithEngine(store, file, s, false); }));
      digestRuns.push_back(measured(store, [&] { return uploadWithEngine(store, file, s, true); }));
      curlRuns.push_back(measured(store, [&] { return uploadWithCurl(store, file, run); }));
    }
    // The store is stopped only after every run, since all of them use it.
    stopStore(store);
    figures engine = summarise(engineRuns);
    figures digests = summarise(digestRuns);
    figures curl = summarise(curlRuns);

    std::cout << fmt::format("{} MiB file, loopback, store in its own process; {} run(s) each, medians\n", s.sizeMiB,
                             s.repeat);
    print(engine, size);
    print(digests, size);
    print(curl, size);
    // The CPU gap is spread over the file's GiB, e.g. 1.5 extra CPU s on a 0.5 GiB file prints
    // +3.00.
    std::cout << fmt::format("digests / none: wall {:.2f}x, CPU {:.2f}x (+{:.2f} CPU s/GiB)\n",
                             digests.wallSeconds / engine.wallSeconds, digests.cpuSeconds / engine.cpuSeconds,
                             (digests.cpuSeconds - engine.cpuSeconds) / (static_cast<double>(size) / gibibyte));
    // Curl's wall over the engine's, so a value above 1 means the engine finished sooner.
    std::cout << fmt::format("pelmora / curl: throughput {:.2f}x, CPU per GiB {:.2f}x\n",
                             curl.wallSeconds / engine.wallSeconds, engine.cpuSeconds / curl.cpuSeconds);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "transfer_bench: " << e.what() << "\n";
    return 1;
  }
}
