// The splash page's side of the host protocol: window.SplashUI is called by
// the host; the page answers only with the commands posted by ipc().

const Splash = (function () {
  const { v4SceneArt } = Scene;

  var $ = function (id) { return document.getElementById(id); };

  function ipc(obj) {
    if (window.ipc && typeof window.ipc.postMessage === "function") window.ipc.postMessage(JSON.stringify(obj));
  }

  function filled(v) { return v !== undefined && v !== null && String(v) !== ""; }

  function textOf(v) { return v === undefined || v === null ? "" : String(v); }

  function show(el, on) { el.classList.toggle("is-on", on); }

  function busy(on) {
    $("spinner").classList.toggle("is-hidden", !on);
    $("bar").classList.toggle("is-hidden", !on);
  }

  function makeSparks(root) {
    var between = function (a, b) { return a + Math.random() * (b - a); };
    for (var i = 0; i < 26; i++) {
      var spark = document.createElement("div");
      var size = between(1.5, 4).toFixed(1) + "px";
      spark.className = "ember";
      spark.style.left = between(0, 100).toFixed(1) + "%";
      spark.style.animationDuration = between(5, 11).toFixed(1) + "s";
      spark.style.animationDelay = between(-10, 0).toFixed(1) + "s";
      spark.style.setProperty("--dx", Math.round(between(-40, 40)) + "px");
      spark.style.width = size;
      spark.style.height = size;
      root.appendChild(spark);
    }
  }

  function pickerButton(label, className, message) {
    var button = document.createElement("button");
    button.type = "button";
    button.className = className;
    button.textContent = label;
    button.addEventListener("click", function () { ipc(message); });
    return button;
  }

  var WEB_FONTS = "https://fonts.googleapis.com/css2?family=Cinzel:wght@600;700&family=Inter:wght@400;500;600;700&display=swap";

  // The web fonts' sheet is asked for after the load event, so that a network that never answers holds up
  // neither the splash nor its task; their names come first once it is here (style.css).
  function addWebFonts() {
    var link = document.createElement("link");
    link.rel = "stylesheet";
    link.href = WEB_FONTS;
    link.crossOrigin = "anonymous";
    link.referrerPolicy = "no-referrer";
    link.addEventListener("load", function () { document.documentElement.classList.add("has-remote-fonts"); });
    document.head.appendChild(link);
  }

  // A turn after the load event: a sheet asked for within it would still belong to the load.
  if (document.readyState === "complete") setTimeout(addWebFonts, 0);
  else window.addEventListener("load", function () { setTimeout(addWebFonts, 0); });
  $("art").style.backgroundImage = 'url("' + v4SceneArt("ember", "splash", "castle", 560 / 400) + '")';
  makeSparks($("embers"));
  $("continue-btn").addEventListener("click", function () { ipc({ cmd: "continue" }); });

  window.SplashUI = {
    boot: function (cfg) {
      cfg = cfg || {};
      if (filled(cfg.brandName)) $("brand-name").textContent = String(cfg.brandName);
      var badge = $("brand-badge");
      if (filled(cfg.brandBadge)) {
        badge.textContent = "." + String(cfg.brandBadge).replace(/^\./, "");
        badge.classList.remove("is-hidden");
      } else {
        badge.classList.add("is-hidden");
      }
      if (filled(cfg.logoDataUrl)) {
        $("brand-logo").src = String(cfg.logoDataUrl);
        show($("brand-logo"), true);
      }
      if (filled(cfg.checking)) $("status-text").textContent = String(cfg.checking);
      if (filled(cfg.continueLabel)) $("continue-btn").textContent = String(cfg.continueLabel);
      document.documentElement.lang = filled(cfg.langCode) ? String(cfg.langCode) : "en";
    },

    setStatus: function (text) {
      show($("picker-box"), false);
      show($("error-box"), false);
      busy(true);
      $("status-row").style.display = "flex";
      if (text !== undefined && text !== null) $("status-text").textContent = String(text);
    },

    showServerPicker: function (payload) {
      payload = payload || {};
      show($("error-box"), false);
      busy(false);
      $("status-text").textContent = textOf(payload.title);
      $("picker-intro").textContent = textOf(payload.intro);
      var list = $("picker-list");
      list.textContent = "";
      var autoLabel = filled(payload.autoLabel) ? String(payload.autoLabel) : "Auto";
      list.appendChild(pickerButton(autoLabel, "mirror-picker-btn is-auto", { cmd: "pick_auto" }));
      var mirrors = Array.isArray(payload.mirrors) ? payload.mirrors : [];
      mirrors.forEach(function (m) {
        if (!m || !filled(m.url)) return;
        var label = filled(m.name) ? String(m.name) : String(m.url);
        list.appendChild(pickerButton(label, "mirror-picker-btn", { cmd: "pick_server", url: m.url }));
      });
      show($("picker-box"), true);
    },

    showError: function (message, continueLabel) {
      show($("picker-box"), false);
      busy(false);
      $("status-text").textContent = "";
      $("error-msg").textContent = textOf(message);
      if (filled(continueLabel)) $("continue-btn").textContent = String(continueLabel);
      show($("error-box"), true);
    }
  };

  return {};
}());
