#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "client/records.h"
#include "ctx/context.h"
#include "logging/logger.h"
#include "publish/events.h"
#include "publish/files.h"
#include "publish/outcome.h"
#include "publish/progress.h"
#include "publish/session_client.h"
#include "publish/verify.h"
#include "sdkerrors/error.h"
#include "transfer/batch.h"

namespace pelmora::publish {

// What a run settles after checking its files and before opening a session.
struct Preflight {
  // The label was given, not generated: the channel may already hold it.
  bool VersionGiven = false;
  // A dry run: the plan is shown in this form and nothing is sent.
  PlanForm Plan = PlanForm::None;
};

// One run of a publishing workflow: where it writes, the session it opens,
// and how it ends. Both workflows go through the same steps with it.
class Publication {
 public:
  Publication(SessionClient& client, logging::Logger* logger, std::ostream& out, const ctx::Context& context,
              EventStream* events = nullptr)
      : client_(client), logger_(logger), out_(out), context_(context), events_(events) {}

  // A line for standard output and the command log.
  void Info(const std::string& text);
  // A line for the command log only.
  void LogOnly(const std::string& text);

  // A given version that the channel already holds ends the run, and so
  // does a dry run, after writing its plan to `out`: the result to end
  // with; none when the run goes on.
  std::optional<sdkerrors::Error> Preflight(const publish::Preflight& preflight, std::ostream& out,
                                            const std::string& channelSlug, const std::string& version,
                                            const PublishedFiles& files);
  // Opens a session on the channel, tells the event stream, and reports it
  // "uploading" at 0.
  sdkerrors::Error Open(const std::string& channelSlug);
  // Sends the session's progress, as the status reporter does.
  sdkerrors::Error SendProgress(int progress);
  // Transfers the files into the session; the display's line is finished,
  // or abandoned when the transfer fails.
  sdkerrors::Result<std::vector<transfer::UploadedFile>> Upload(const PublishedFiles& described,
                                                                const std::string& version, bool site,
                                                                int concurrency, ProgressDisplay& display,
                                                                const transfer::UploadProgressFunc& progress);
  // The version is published: a failure from here on leaves the session as it is.
  void Submitted() { submitted_ = true; }
  // With a transport in `settings`, fetches the copies back, compares them
  // and writes "Verified <n> files (<size>)" to settings.Report; nothing
  // without one.
  sdkerrors::Result<std::optional<VerifiedTotal>> Verify(const VerifySettings& settings,
                                                         const std::vector<PublishedCopy>& copies, int concurrency);
  // Ends the run with `err`: a failure is logged after `failurePrefix`, and
  // once a session was opened it is marked "failed".
  sdkerrors::Error Finish(const sdkerrors::Error& err, std::string_view failurePrefix);

  SessionClient& Client() const { return client_; }
  const ctx::Context& Context() const { return context_; }
  const std::string& SessionID() const { return sessionID_; }

 private:
  SessionClient& client_;
  logging::Logger* logger_;
  std::ostream& out_;
  const ctx::Context& context_;
  EventStream* events_;
  std::string sessionID_;
  bool submitted_ = false;
};

// The artifacts to submit: each file's published name and size with the
// task identifier of the upload of the same position.
std::vector<client::Artifact> artifactsOf(const std::vector<PublishedFile>& files,
                                          const std::vector<transfer::UploadedFile>& uploaded);

// Marks the session "failed" with the workflow error's text and returns
// what the run ends with: the workflow error, or, when the session could
// not be marked, both texts on two lines (the workflow error not wrapped).
// After an interrupt the mark is sent on a short-lived context of its own,
// so that the service still learns why the session ended.
sdkerrors::Error markSessionFailed(SessionClient& client, const ctx::Context& context, const std::string& sessionID,
                                   const sdkerrors::Error& workflowErr);

}  // namespace pelmora::publish
