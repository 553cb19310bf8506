// The installer page's HTML, script and styles as one template, and the escaping that puts
// this build's folders and web addresses into it.
#include "installer/app/installer_page.h"

#include "installer/app/page_bridge.h"
#include "installer/app/settings.h"

namespace installer {
namespace {

// Holds the whole user interface as one string and turns it into the finished page by replacing
// @...@ markers with escaped settings. The four page sections share one document, and showPage
// makes one of them visible at a time. The script calls checkElevated, openUrl, closeWindow and
// startInstallation, which WinMain binds before it sets the HTML. In the other direction,
// updateProgress, showComplete and showError hang on window for native code to call; they write
// through textContent, so a message is never parsed as markup. A marker renamed here must be
// renamed in fillPage too, or it stays visible in the page.
constexpr const char* kPageTemplate = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width">
<title>Velmoran — Installer</title>
<style>
  :root {
    --bg: #000000; --surface: #0a0a0a; --border: #1a1a1a;
    --text: #e0e0e0; --dim: #b0b0b0; --muted: #909090;
    --accent: #00F0FF; --success: #00c844; --error: #ff4444; --radius: 4px;
  }
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; }
  body {
    background: var(--bg); color: var(--text);
    font-family: 'Monocode', 'Roboto Mono', monospace; font-size: 14px;
    user-select: none; -webkit-user-select: none;
    display: flex; align-items: center; justify-content: center;
  }
  .page { display: none; width: 100%; max-width: 36em; padding: 2em; }
  .page.active { display: block; }
  .logo { display: none; }
  .brand { color: var(--accent); text-transform: lowercase; font-size: 2.4em; letter-spacing: 0.08em; margin: 0; }
  .tagline { color: var(--dim); margin: 0.4em 0 0; }
  .version { color: var(--muted); font-size: 0.85em; margin: 0.2em 0 1.6em; }
  .card { background: var(--surface); border: 1px solid var(--border); border-radius: var(--radius); padding: 1em 1.2em; margin: 1.2em 0; }
  .card h2 { color: var(--muted); font-size: 0.8em; font-weight: normal; text-transform: uppercase; letter-spacing: 0.12em; margin: 0 0 0.8em; }
  .card ul { list-style: none; margin: 0; padding: 0; }
  .card li { color: var(--dim); padding: 0.25em 0; }
  .card li::before { content: "› "; color: var(--accent); }
  .admin-warn { color: var(--error); margin-top: 0.8em; }
  .option { display: flex; align-items: center; gap: 0.6em; color: var(--dim); margin: 1em 0 1.6em; }
  .option input { accent-color: var(--accent); }
  button {
    background: transparent; color: var(--accent); border: 1px solid var(--accent); border-radius: var(--radius);
    font: inherit; padding: 0.7em 2.4em; cursor: pointer; letter-spacing: 0.08em;
  }
  button:hover { background: var(--accent); color: var(--bg); }
  .footer { margin-top: 2em; font-size: 0.85em; }
  .footer a { color: var(--muted); text-decoration: none; }
  .footer a:hover { color: var(--accent); }
  .phase { color: var(--text); margin: 0 0 1em; }
  .track { height: 2px; background: var(--border); border-radius: var(--radius); overflow: hidden; }
  .fill { height: 100%; width: 0%; background: var(--accent); transition: width 0.3s; }
  .detail { color: var(--muted); margin-top: 0.8em; min-height: 1.2em; }
  .log { color: var(--muted); font-size: 0.8em; margin-top: 1em; white-space: pre-wrap; }
  .mark { font-size: 2.4em; margin: 0 0 0.3em; }
  .mark.ok { color: var(--success); }
  .mark.bad { color: var(--error); }
  .headline { font-size: 1.3em; margin: 0 0 0.6em; }
  .headline.bad { color: var(--error); }
  .path { color: var(--dim); font-size: 0.9em; padding: 0.2em 0; word-break: break-all; }
  .hint { color: var(--dim); margin: 0.6em 0; }
  .notice { color: var(--muted); margin: 0.6em 0 1.6em; }
  .alert { color: var(--accent); margin: 0.6em 0; }
  .hidden { display: none; }
  .error-detail { color: var(--dim); white-space: pre-wrap; word-break: break-word; }
</style>
</head>
<body>
  <div class="page active" id="page-welcome">
    <div class="logo">VL</div>
    <h1 class="brand">Velmoran</h1>
    <p class="tagline">Plugin Installer</p>
    <p class="version">v0.5.1</p>
    <div class="card" id="components-card">
      <h2>Components</h2>
      <ul>
        <li>Adobe After Effects plugin</li>
        <li>OFX plugin (DaVinci Resolve, Nuke)</li>
        <li>Runtime libraries</li>
        <li>AI models</li>
      </ul>
    </div>
    <label class="option"><input type="checkbox" id="cuda-checkbox" checked> Download GPU acceleration (CUDA)</label>
    <button id="install-button" onclick="startInstall()">Install</button>
    <div class="footer"><a href="#" id="site-link">@SITE_NAME@</a></div>
  </div>

  <div class="page" id="page-progress">
    <div class="logo">VL</div>
    <p class="phase" id="phase-text">Preparing...</p>
    <div class="track"><div class="fill" id="progress-fill" style="width: 0%"></div></div>
    <p class="detail" id="progress-detail"></p>
    <div class="log" id="install-log"></div>
  </div>

  <div class="page" id="page-complete">
    <p class="mark ok">✓</p>
    <p class="headline">Installation complete</p>
    <div class="card">
      <h2>Installed to</h2>
      <div class="path" id="path-adobe"></div>
      <div class="path" id="path-ofx"></div>
      <div class="path" id="path-data"></div>
    </div>
    <p class="hint">Restart your host application to load the plugin.</p>
    <p class="notice">Initial rendering of the plugin can take several seconds; subsequent frames are much faster.</p>
    <p class="alert hidden" id="gpu-driver-alert">Make sure to update your GPU drivers.</p>
    <button id="done-button" onclick="closeWindow()">Done</button>
  </div>

  <div class="page" id="page-error">
    <p class="mark bad">✗</p>
    <p class="headline bad">Installation failed</p>
    <div class="card"><div class="error-detail" id="error-detail"></div></div>
    <button id="close-button" onclick="closeWindow()">Close</button>
    <div class="footer"><a href="#" id="help-link">Get help</a></div>
  </div>

<script>
  var SITE_URL = '@SITE_URL@';
  var SUPPORT_URL = '@SUPPORT_URL@';
  var PATH_ADOBE = '@PATH_ADOBE@';
  var PATH_OFX = '@PATH_OFX@';
  var PATH_DATA = '@PATH_DATA@';

  function showPage(id) {
    var pages = document.querySelectorAll('.page');
    for (var i = 0; i < pages.length; i++) pages[i].classList.remove('active');
    document.getElementById('page-' + id).classList.add('active');
  }

  function startInstall() {
    var box = document.getElementById('cuda-checkbox');
    var installCuda = box ? box.checked : false;
    window._installCuda = installCuda;
    showPage('progress');
    startInstallation(installCuda);
  }

  window.updateProgress = function (phase, percent, detail) {
    document.getElementById('phase-text').textContent = phase;
    document.getElementById('progress-fill').style.width = percent + '%';
    if (detail) document.getElementById('progress-detail').textContent = detail;
  };

  window.showComplete = function () {
    document.getElementById('path-adobe').textContent = PATH_ADOBE;
    document.getElementById('path-ofx').textContent = PATH_OFX;
    document.getElementById('path-data').textContent = PATH_DATA;
    if (window._installCuda) document.getElementById('gpu-driver-alert').classList.remove('hidden');
    showPage('complete');
  };

  window.showError = function (message) {
    document.getElementById('error-detail').textContent = message;
    showPage('error');
  };

  document.getElementById('site-link').addEventListener('click', function (event) {
    event.preventDefault();
    openUrl(SITE_URL);
  });
  document.getElementById('help-link').addEventListener('click', function (event) {
    event.preventDefault();
    openUrl(SUPPORT_URL);
  });

  document.addEventListener('DOMContentLoaded', function () {
    checkElevated().then(function (elevated) {
      if (elevated) return;
      var line = document.createElement('div');
      line.className = 'admin-warn';
      line.textContent = 'Not running as administrator. Installation may fail.';
      document.getElementById('components-card').appendChild(line);
    });
  });
</script>
</body>
</html>
)HTML";

// A text inside a single-quoted string of the page's script; "<" is escaped too, so no
// setting can close the script element.
std::string scriptText(const std::string& text) {
  std::string out;
  // Quotes and the like are handled by escapeJsString first. The backslash added below comes after
  // that pass, which therefore never sees it and cannot escape it a second time.
  for (char c : escapeJsString(text)) {
    // The four characters \x3c are read back by JavaScript as "<", while the HTML parser, which
    // looks for the closing script tag before any script runs, finds no "<" here.
    if (c == '<') out += "\\x3c";
    else out += c;
  }
  return out;
}

// Escapes text that stands in the page's HTML rather than in its script. The two escapers are not
// interchangeable: inside a script element entities are not decoded, so an address escaped here
// would reach openUrl with a literal "&amp;" in it.
std::string htmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      // Each input character is looked at once, so the "&" of an entity just written is not
      // escaped again: "R&D <x>" becomes "R&amp;D &lt;x&gt;".
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Replaces in place, from left to right. The searched text must not be empty: an empty one is
// found at every position, the end included, and the loop would not finish.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string fillPage() {
  const Settings& s = settings();
  // Works on a copy, so the template keeps its markers and the page can be built again.
  std::string page = kPageTemplate;
  // The only marker in element text, hence the HTML escaping. The ones below stand inside
  // single-quoted script strings and need scriptText.
  replaceAll(page, "@SITE_NAME@", htmlText(s.siteName));
  replaceAll(page, "@SITE_URL@", scriptText(s.siteUrl));
  replaceAll(page, "@SUPPORT_URL@", scriptText(s.supportUrl));
  // Shortened only for the completion page; buildComponentList takes the full adobeFolder from the
  // settings as the install target.
  replaceAll(page, "@PATH_ADOBE@", scriptText(displayFolder(s.adobeFolder, true)));
  replaceAll(page, "@PATH_OFX@", scriptText(displayFolder(s.ofxFolder, false)));
  replaceAll(page, "@PATH_DATA@", scriptText(displayFolder(s.dataFolder, false)));
  return page;
}

}  // namespace

// Makes a folder from the settings readable as a Windows path: backslashes throughout, one at the
// end and, on request, the middle of a long Adobe path cut out. The result is for display, since a
// shortened path no longer names a real folder.
std::string displayFolder(const std::string& folder, bool shortenAdobe) {
  std::string shown = folder;
  for (char& c : shown) {
    if (c == '/') c = '\\';
  }
  // The closing backslash also lets a path that ends in MediaCore match "\MediaCore\" below. An
  // empty folder comes out as a single backslash.
  if (shown.empty() || shown.back() != '\\') shown += '\\';
  if (shortenAdobe) {
    const std::size_t adobe = shown.find("\\Adobe\\");
    // Without an Adobe folder the npos is passed on, because npos + 6 would wrap round to 5 and
    // start a search there. The offset 6 lands on the backslash that ends "\Adobe\", which may
    // also be the one that begins "\MediaCore\".
    const std::size_t media = adobe == std::string::npos ? adobe : shown.find("\\MediaCore\\", adobe + 6);
    // When both names are neighbours, media equals adobe + 6: nothing lies between them, and the
    // path stays as it is.
    if (media != std::string::npos && media > adobe + 6) {
      // For "C:/Program Files/Adobe/Common/Plug-ins/7.0/MediaCore", adobe is 16 and media is 42.
      // The first 23 characters are kept, up to the backslash after Adobe, and the result is
      // "C:\Program Files\Adobe\...\MediaCore\".
      shown = shown.substr(0, adobe + 7) + "..." + shown.substr(media);
    }
  }
  return shown;
}

// Builds a new string from the current settings on each call. The caller owns it and must keep it
// alive while using its c_str(); WinMain stores it in a static for webview_set_html.
std::string installerHtml() { return fillPage(); }

}  // namespace installer
