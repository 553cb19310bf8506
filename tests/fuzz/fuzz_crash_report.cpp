// Crash-report files left by an earlier run: the pending report, its log-file setting, its
// metadata and the log it quotes. Pieces of the input, cut at lines "@@", are the four files.
// Whatever they hold, the event built from them is valid JSON.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "installer/analytics/crash_report.h"
#include "installer/analytics/event_json.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all = fuzz::asText(data, size);
  const auto& dir = fuzz::scratch();
  const std::string pending = fuzz::writeFile(dir / "pending_crash.txt", fuzz::piece(all, "\n@@\n", 0));
  const std::string config = PostHog::crashLogFileConfigPath(pending);
  const std::string metadata = PostHog::crashMetadataPath(pending);
  fuzz::writeFile(config, fuzz::piece(all, "\n@@\n", 1));
  fuzz::writeFile(metadata, fuzz::piece(all, "\n@@\n", 2));
  const std::string log = fuzz::writeFile(dir / "app.log", fuzz::piece(all, "\n@@\n", 3));

  const auto report = PostHog::readPendingCrashReport(pending);
  const auto meta = PostHog::readCrashMetadata(metadata);
  const PostHog::LogFileConfig logConfig = PostHog::readLogFileConfig(config);
  const std::string tail = PostHog::readLogTail(log, logConfig.maxLines);
  FUZZ_CHECK(std::count(tail.begin(), tail.end(), '\n') <= PostHog::kMaxLogTailLines + 1);
  if (!report) return 0;
  report->isFromOurModule();
  nlohmann::json properties = nlohmann::json::object();
  properties["crash_timestamp"] = PostHog::crashTimestamp(report->time);
  properties["description"] = PostHog::describeCrash(*report);
  properties["stack"] = report->stacktrace;
  properties["exec_path"] = report->execPath;
  for (const auto& [key, value] : meta) properties[key] = value;
  properties["recent_logs"] = tail;
  const PostHog::detail::EventIdentity identity{"key", "device", "lib", "1.0", "Linux"};
  const std::string body = PostHog::detail::eventBody(
      identity, "$exception", PostHog::detail::eventProperties(identity, properties));
  FUZZ_CHECK(nlohmann::json::accept(body));
  return 0;
}
