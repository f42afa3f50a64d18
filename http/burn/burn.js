// The burn page: log in (or not), choose a folder or files, send them four at a time
// through the JSON API, start the job, follow it, cancel it, and list my jobs.
"use strict";

(function () {
  const CAPACITY = { // bytes a medium holds, for the check before anything is sent
    "CD-R": 737280000, "CD-RW": 737280000, "DVD-R": 4700372992, "DVD+R": 4700372992,
    "DVD-RW": 4700372992, "DVD+RW": 4700372992,
  };
  const PARALLEL = 4;
  const POLL_MS = 700;

  const $ = (id) => document.getElementById(id);
  const root = $("burn");
  const text = (name) => root.dataset["t" + name.replace(/(^|-)(\w)/g, (m, d, c) => c.toUpperCase())] || name;

  let csrf = sessionStorage.getItem("pyxCSRF") || "";
  let chosen = []; // {file, path}
  let failed = [];
  let project = "";
  let watching = 0;

  function show(id, on) { $(id).hidden = !on; }

  function clearNode(node) { while (node.firstChild) node.removeChild(node.firstChild); }

  function item(list, words) {
    const li = document.createElement("li");
    li.textContent = words;
    list.appendChild(li);
    return li;
  }

  function size(bytes) {
    if (bytes >= 1e9) return (bytes / 1e9).toFixed(2) + " GB";
    if (bytes >= 1e6) return (bytes / 1e6).toFixed(1) + " MB";
    if (bytes >= 1e3) return (bytes / 1e3).toFixed(1) + " KB";
    return bytes + " B";
  }

  // One call of the API: its JSON, or a thrown Error with the server's message.
  async function api(method, path, body) {
    const headers = { "X-Pyx-CSRF": csrf };
    const init = { method: method, headers: headers, credentials: "same-origin" };
    if (body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const answer = await fetch(path, init);
    let value = {};
    try { value = await answer.json(); } catch (e) { value = {}; }
    if (!answer.ok) {
      const error = new Error(value.error || answer.statusText);
      error.status = answer.status;
      throw error;
    }
    return value;
  }

  function started(value) {
    csrf = value.csrf;
    sessionStorage.setItem("pyxCSRF", csrf);
    $("who").textContent = value.user ? value.user : "";
    enter();
  }

  function enter() {
    show("login", false);
    show("project", true);
    show("jobs-section", true);
    loadMedia();
    listJobs();
  }

  async function login(event) {
    event.preventDefault();
    $("login-error").textContent = "";
    try {
      started(await api("POST", "/api/login", { user: $("user").value, password: $("password").value }));
    } catch (e) {
      $("login-error").textContent = e.message;
    }
  }

  async function anonymous() {
    $("login-error").textContent = "";
    try {
      started(await api("POST", "/api/session"));
    } catch (e) {
      $("login-error").textContent = e.status === 401 ? text("anonymous-refused") : e.message;
    }
  }

  // The media the writers offer, from the status for programs.
  async function loadMedia() {
    const select = $("medium");
    if (select.options.length) return;
    let media = [];
    try {
      const status = await (await fetch("/status.json")).json();
      for (const w of status.writers || [])
        for (const m of String(w.media || "").split(/[ ,]+/))
          if (m && CAPACITY[m] && media.indexOf(m) < 0) media.push(m);
    } catch (e) { media = []; }
    if (!media.length) media = ["CD-R"];
    for (const m of media) {
      const option = document.createElement("option");
      option.value = option.textContent = m;
      select.appendChild(option);
    }
    summarize();
  }

  function add(file, path) {
    chosen.push({ file: file, path: path.replace(/^\/+/, "") });
  }

  function summarize() {
    const names = $("names");
    clearNode(names);
    let total = 0;
    for (const c of chosen) total += c.file.size;
    for (const c of chosen.slice(0, 200)) item(names, c.path + "  (" + size(c.file.size) + ")");
    if (chosen.length > 200) item(names, "... " + (chosen.length - 200));
    const capacity = CAPACITY[$("medium").value] || 0;
    const summary = $("summary");
    summary.textContent = chosen.length + " " + text("files") + ", " + size(total) +
      (capacity ? " " + text("of") + " " + size(capacity) : "");
    const tooBig = capacity && total > capacity;
    summary.classList.toggle("bad", !!tooBig);
    if (tooBig) summary.textContent += " - " + text("too-big");
    $("write").disabled = !chosen.length || !!tooBig;
    // Joliet names are UCS-2: a character beyond it (an emoji) cannot go into them.
    const note = $("joliet-note");
    note.textContent = text("no-joliet");
    note.hidden = !needsRockRidgeOnly();
  }

  function needsRockRidgeOnly() {
    return chosen.some((c) => /[\u{10000}-\u{10FFFF}]/u.test(c.path));
  }

  function choose(input) {
    for (const f of input.files) add(f, f.webkitRelativePath || f.name);
    input.value = "";
    summarize();
  }

  // The files below a dropped folder entry.
  function walk(entry, prefix) {
    return new Promise((resolve) => {
      if (entry.isFile) {
        entry.file((f) => { add(f, prefix + entry.name); resolve(); }, () => resolve());
        return;
      }
      const reader = entry.createReader();
      const all = [];
      const next = () => reader.readEntries((entries) => {
        if (!entries.length) {
          Promise.all(all.map((e) => walk(e, prefix + entry.name + "/"))).then(resolve);
          return;
        }
        all.push(...entries);
        next();
      }, () => resolve());
      next();
    });
  }

  async function dropped(event) {
    event.preventDefault();
    $("drop").classList.remove("over");
    const entries = [];
    for (const i of event.dataTransfer.items) {
      const e = i.webkitGetAsEntry && i.webkitGetAsEntry();
      if (e) entries.push(e);
    }
    if (entries.length) await Promise.all(entries.map((e) => walk(e, "")));
    else for (const f of event.dataTransfer.files) add(f, f.name);
    summarize();
  }

  function folders() {
    const dirs = new Set();
    for (const c of chosen) {
      const parts = c.path.split("/");
      for (let i = 1; i < parts.length; i++) dirs.add(parts.slice(0, i).join("/"));
    }
    return Array.from(dirs).sort((a, b) => a.split("/").length - b.split("/").length);
  }

  function filePath(path) {
    return "/api/projects/" + encodeURIComponent(project) + "/files/" +
      path.split("/").map(encodeURIComponent).join("/");
  }

  // Sends one file; resolves with true when it arrived. progress(bytes) as it goes.
  function send(c, progress) {
    return new Promise((resolve) => {
      const request = new XMLHttpRequest();
      request.open("PUT", filePath(c.path));
      request.setRequestHeader("X-Pyx-CSRF", csrf);
      request.setRequestHeader("X-Pyx-Mtime", String(Math.floor(c.file.lastModified / 1000)));
      request.upload.onprogress = (e) => progress(e.loaded);
      request.onload = () => {
        if (request.status === 201) { progress(c.file.size); resolve(true); return; }
        let why = request.statusText;
        try { why = JSON.parse(request.responseText).error || why; } catch (e) { /* as it is */ }
        c.error = why;
        resolve(false);
      };
      request.onerror = () => { c.error = "no connection"; resolve(false); };
      request.send(c.file);
    });
  }

  // Sends files PARALLEL at a time; the ones that fail are kept for "Send again".
  async function upload(files) {
    let total = 0;
    for (const c of files) total += c.file.size;
    const done = new Map();
    const bar = $("upload-bar");
    const update = () => {
      let sent = 0;
      for (const v of done.values()) sent += v;
      bar.value = total ? Math.floor(100 * sent / total) : 100;
      $("upload-text").textContent = text("uploading") + ": " + size(sent) + " " + text("of") + " " + size(total);
    };
    const queue = files.slice();
    const now = $("upload-files");
    const lost = [];
    async function worker() {
      while (queue.length) {
        const c = queue.shift();
        const li = item(now, c.path);
        const ok = await send(c, (bytes) => { done.set(c, bytes); update(); });
        now.removeChild(li);
        if (!ok) lost.push(c);
      }
    }
    update();
    await Promise.all(Array.from({ length: PARALLEL }, worker));
    failed = lost;
    const list = $("failed-list");
    clearNode(list);
    for (const c of failed) item(list, c.path + ": " + c.error);
    $("failed-text").textContent = text("failed");
    $("again").textContent = text("again");
    show("upload-failed", failed.length > 0);
    if (!failed.length) $("upload-text").textContent = text("uploaded");
    return failed.length === 0;
  }

  async function write() {
    if (!chosen.length) { $("summary").textContent = text("nothing"); return; }
    show("progress", true);
    show("job", false);
    $("write").disabled = true;
    try {
      project = (await api("POST", "/api/projects", { name: $("volume").value || "DISC" })).project;
      for (const d of folders()) await api("POST", "/api/projects/" + encodeURIComponent(project) + "/mkdir", { path: d });
      if (await upload(chosen)) await burn();
    } catch (e) {
      $("upload-text").textContent = e.message;
    }
    $("write").disabled = false;
  }

  async function again() {
    show("upload-failed", false);
    if (await upload(failed)) await burn();
  }

  async function burn() {
    const options = {
      medium: $("medium").value, copies: parseInt($("copies").value, 10) || 1,
      verify: $("verify").checked, multi: $("multi").checked, joliet: !needsRockRidgeOnly(),
    };
    if ($("volume").value) options.volumeId = $("volume").value;
    try {
      const job = await api("POST", "/api/projects/" + encodeURIComponent(project) + "/burn", options);
      follow(job.job);
    } catch (e) {
      $("upload-text").textContent = e.message;
    }
  }

  function writerBar(container, number, percent, state) {
    let row = container.querySelector("[data-writer='" + number + "']");
    if (!row) {
      row = document.createElement("div");
      row.className = "writer";
      row.dataset.writer = number;
      row.appendChild(document.createElement("span"));
      row.appendChild(document.createElement("progress"));
      row.lastChild.max = 100;
      container.appendChild(row);
    }
    row.firstChild.textContent = text("writer") + " " + number + ": " + state + " " + percent + "%";
    row.lastChild.value = percent;
  }

  // Follows job number until it ends: its state, a bar per writer, its lines, its end.
  async function follow(number) {
    watching = number;
    let next = 0;
    show("progress", true);
    show("job", true);
    clearNode($("writers"));
    $("lines").textContent = "";
    $("result").textContent = "";
    $("result").className = "result";
    $("job-title").textContent = text("job") + " " + number;
    $("cancel").disabled = false;
    location.hash = "job-" + number;
    while (watching === number) {
      let job;
      try {
        job = await api("GET", "/api/jobs/" + number + "?since=" + next);
      } catch (e) {
        $("result").textContent = e.message;
        return;
      }
      $("job-state").textContent = job.state;
      const writers = job.writers.length ? job.writers : [0];
      // A written job is whole, whatever its last step's figure was.
      const percent = job.ended && job.state === "done" ? 100 : job.percent;
      writers.forEach((w, i) => writerBar($("writers"), w || "-",
        i === writers.length - 1 ? percent : 100, i === writers.length - 1 ? job.state : ""));
      if (job.lines.length) {
        $("lines").textContent += job.lines.join("\n") + "\n";
        $("lines").scrollTop = $("lines").scrollHeight;
      }
      next = job.next;
      if (job.ended) {
        const good = job.state === "done";
        $("result").textContent = good ? text("done") + " " + job.final
          : job.state === "cancelled" ? text("cancelled") : text("failed-job") + " " + (job.error || job.final);
        $("result").className = "result " + (good ? "good" : "bad");
        $("cancel").disabled = true;
        listJobs();
        return;
      }
      await new Promise((r) => setTimeout(r, POLL_MS));
    }
  }

  async function cancel() {
    if (!watching) return;
    $("cancel").disabled = true;
    $("result").textContent = text("cancelling");
    try {
      await api("POST", "/api/jobs/" + watching + "/cancel");
    } catch (e) {
      $("result").textContent = e.message;
    }
  }

  async function listJobs() {
    let jobs;
    try { jobs = (await api("GET", "/api/jobs")).jobs; } catch (e) { return; }
    const body = $("jobs").tBodies[0];
    clearNode(body);
    for (const j of jobs) {
      const row = body.insertRow();
      const link = document.createElement("a");
      link.href = "#job-" + j.job;
      link.textContent = j.job;
      link.addEventListener("click", () => follow(j.job));
      row.insertCell().appendChild(link);
      row.insertCell().textContent = j.kind;
      row.insertCell().textContent = j.state;
      row.insertCell().textContent = j.written + "/" + j.copies;
      row.insertCell().textContent = j.final;
    }
    if (!jobs.length) row0(body);
  }

  function row0(body) {
    const cell = body.insertRow().insertCell();
    cell.colSpan = 5;
    cell.textContent = text("no-jobs");
  }

  async function logout() {
    try { await api("POST", "/api/logout"); } catch (e) { /* gone already */ }
    sessionStorage.removeItem("pyxCSRF");
    csrf = "";
    location.hash = "";
    location.reload();
  }

  function wire() {
    $("login-form").addEventListener("submit", login);
    $("anonymous").addEventListener("click", anonymous);
    $("folder").addEventListener("change", () => choose($("folder")));
    $("files").addEventListener("change", () => choose($("files")));
    $("clear").addEventListener("click", () => { chosen = []; summarize(); });
    $("medium").addEventListener("change", summarize);
    $("write").addEventListener("click", write);
    $("again").addEventListener("click", again);
    $("cancel").addEventListener("click", cancel);
    $("logout").addEventListener("click", logout);
    const drop = $("drop");
    drop.addEventListener("dragover", (e) => { e.preventDefault(); drop.classList.add("over"); });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", dropped);
  }

  // A browser that has a session goes on with it (a job in the address too).
  async function begin() {
    wire();
    summarize();
    try {
      await api("GET", "/api/jobs");
      enter();
      const m = /^#job-([1-9][0-9]*)$/.exec(location.hash);
      if (m) follow(parseInt(m[1], 10));
    } catch (e) {
      show("login", true);
    }
  }

  begin();
})();
