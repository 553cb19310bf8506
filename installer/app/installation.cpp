// Running the installation: the component list, every digest checked before the lock is taken,
// then each package fetched and extracted with its share of the progress bar.
#include "installer/app/installation.h"

#include "installer/app/analytics_calls.h"
#include "installer/app/archive_extract.h"
#include "installer/app/cancellation.h"
#include "installer/app/downloader.h"
#include "installer/app/file_digest.h"
#include "installer/app/install_lock.h"
#include "installer/app/installer_log.h"
#include "installer/app/page_bridge.h"
#include "installer/app/settings.h"

namespace installer {

std::vector<Component> buildComponentList(bool installCuda) {
  const Settings& s = settings();
  std::vector<Component> components;
  auto add = [&](const PackageSource& source, const std::string& folder, const std::string& name) {
    if (!source.url.empty()) components.push_back({source.url, folder, name, source.sha256});
  };
  add(s.adobePackage, s.adobeFolder, "Adobe plugin");
  add(s.ofxPackage, s.ofxFolder, "OFX plugin");
  add(s.runtimePackage, s.dataFolder, "Runtime libraries");
  add(s.workerPackage, s.dataFolder, "Worker process");
  if (installCuda) {
    add(s.gpuPackage1, s.dataFolder, "GPU acceleration (1/2)");
    add(s.gpuPackage2, s.dataFolder, "GPU acceleration (2/2)");
  }
  return components;
}

int componentPercent(std::uint64_t done, std::uint64_t total, int i, int n) {
  const std::uint64_t part = total > 0 ? done * 100 / total : 0;
  const int partPercent = static_cast<int>(part);
  return (partPercent + i * 100) / n;
}

namespace {

// A release installs every package it can check or none: a package without a usable digest
// refuses the whole run before the lock is taken and anything is fetched or replaced. Each
// refused package is logged; the page names the first.
bool digestsUsable(const std::vector<Component>& components) {
  std::string first, firstWhy;
  for (const Component& component : components) {
    const std::string why = digestRefusal(component.sha256);
    if (why.empty()) continue;
    logDigestRefusal(component.name, why);
    if (first.empty()) {
      first = component.name;
      firstWhy = why;
    }
  }
  if (first.empty()) return true;
  notifyError("Failed to install " + first + ". Nothing was installed because " + firstWhy + ".");
  return false;
}

}  // namespace

void runInstallation(bool installCuda) {
  const Settings& s = settings();
  if (s.adobePackage.url.empty() && s.ofxPackage.url.empty() && s.runtimePackage.url.empty()) {
    notifyError("Download URLs not configured yet. Plugin ZIPs will be available soon.");
    return;
  }
  const std::vector<Component> components = buildComponentList(installCuda);
  if (!digestsUsable(components)) return;
  // Held until the run ends, whichever way it ends.
  InstallLock::Failure lockFailure = InstallLock::Failure::None;
  const std::optional<InstallLock> lock = InstallLock::acquire(s.dataFolder, lockFailure);
  if (!lock) {
    notifyError(lockFailure == InstallLock::Failure::Busy
                    ? "Another installation is running. Wait until it has finished, then try again."
                    : "Failed to prepare the installation: the data folder cannot be used.");
    return;
  }
  const int n = static_cast<int>(components.size());
  writeLogLine("[MAIN] ", "Installation started with " + std::to_string(n) + " components");
  trackEvent("installation_started", {{"component_count", std::to_string(n)}});
  for (int i = 0; i < n; ++i) {
    const Component& component = components[static_cast<std::size_t>(i)];
    const std::string phase = "Installing " + component.name + "...";
    notifyProgress(phase, i * 100 / n, "Downloading...");
    const ProgressFn reportComponentProgress = [phase, i, n](std::uint64_t done, std::uint64_t total) {
      notifyProgress(phase, componentPercent(done, total, i, n), "");
    };
    ExtractionReport report;
    if (!downloadAndExtractZip(component.url, component.destDir, component.name, reportComponentProgress,
                               component.sha256, &report)) {
      // A run stopped by closing the window is no failure to report.
      if (cancelRequested() && !report.incomplete) {
        writeLogLine("[MAIN] ", "Installation cancelled: the window was closed");
        return;
      }
      std::string why;
      if (!report.refused.empty()) why = " It was not installed because " + report.refused + ".";
      if (report.incomplete) why = " The installation is incomplete: the replaced files are kept in " + report.keptAt + ".";
      notifyError("Failed to install " + component.name + "." + why);
      return;
    }
  }
  writeLogLine("[MAIN] ", "Installation completed successfully");
  trackEvent("installation_completed");
  notifyProgress("Done", 100, "");
  notifyComplete();
}

}  // namespace installer
