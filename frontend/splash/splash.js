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

  // The web fonts are named once their style sheet is here (style.css); offline it never is.
  function nameWebFontsOnceLoaded() {
    var link = document.querySelector('link[rel="stylesheet"]');
    var named = function () { document.documentElement.classList.add("has-remote-fonts"); };
    if (!link) return;
    if (link.sheet) named();
    else link.addEventListener("load", named);
  }

  nameWebFontsOnceLoaded();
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
