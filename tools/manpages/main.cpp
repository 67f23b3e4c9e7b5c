// pelmora-manpages DIR: writes the program's man pages into DIR.
#include <iostream>
#include <sstream>

#include "buildinfo/buildinfo.h"
#include "commands/root.h"
#include "manpages/manpage.h"

namespace {

// What the program's own page says beyond the help: its environment, files
// and exit statuses.
constexpr const char* programSections = R"(.SH ENVIRONMENT
.TP
\fBPELMORA_URL\fR (older name \fBDOVREL_URL\fR)
The service's base URL when \fB\-\-base\-url\fR is not given.
.TP
\fBPELMORA_API_URL\fR (\fBDOVREL_API_URL\fR)
The base of every API request; wins even over \fB\-\-base\-url\fR.
.TP
\fBPELMORA_TOKEN\fR (\fBDOVREL_TOKEN\fR)
The project token of \fBupload\fR and \fBdeploy\-site\fR when \fB\-\-token\fR is not given.
.TP
\fBPELMORA_DEBUG\fR (\fBDOVREL_DEBUG\fR)
When 1 or true, a logged command prints its log's path also when it succeeds.
.TP
\fBPELMORA_NO_LOG\fR (\fBDOVREL_NO_LOG\fR)
No command logs when 1 or true.
.TP
\fBhttps_proxy\fR, \fBhttp_proxy\fR, \fBno_proxy\fR (also \fBHTTPS_PROXY\fR, \fBNO_PROXY\fR)
The proxy of https:// and of http:// requests, and the hosts reached without one.
.SH FILES
.TP
\fI\(ti/.pelmora/config.json\fR
The base URL and the login of \fBpelmora login\fR (directory mode 0700, file mode 0600).
\fI\(ti/.dovrel/config.json\fR is read while no \fI\(ti/.pelmora/config.json\fR exists.
.TP
\fI\(ti/.pelmora/logs/\fR
One log per run of \fBupload\fR, \fBdeploy\-site\fR, \fBproject version create\fR and \fBconfig\fR;
the 100 newest are kept.
.SH EXIT STATUS
0 on success, 1 on any failure.
)";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: pelmora-manpages DIR\n";
    return 2;
  }
  std::istringstream in;
  std::ostringstream out, err;
  auto root = pelmora::commands::NewRootCommand(in, out, err);
  if (auto error = pelmora::manpages::WritePages(*root, argv[1], std::string(pelmora::buildinfo::Version()),
                                                  programSections)) {
    std::cerr << "pelmora-manpages: " << error.Message() << "\n";
    return 1;
  }
  return 0;
}
