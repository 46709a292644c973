document.getElementById("number").textContent = String(window.__NUVRA_MONITOR_NUMBER__ || "");
