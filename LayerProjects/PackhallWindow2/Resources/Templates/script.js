/* Kestrova Packhall: the page script of the main window.
 *
 * The page talks to the program only through addresses of its own site:
 * commands to "request", lists from "select_list", the content page from
 * "get_content", area texts from "get_area_desc" and the window's menu
 * actions to "window_menu". Every request argument
 * is percent-encoded; item codes live in data attributes, never in script
 * text. The program calls the global functions at the end of this file.
 */
'use strict';

var PH = {
  menu: 'menuGallerine',
  selected: '',
  installed: {},
  updates: {},
  downloading: {},   // code -> percent (-1 when unknown)
  installing: {},
  own: {},           // the codes on their way that this user queued (the others are other users')
  told: {},          // codes whose leaving the queue was already said (or was the user's cancel)
  getting: {},       // code -> the "Getting ..." notice shown while it is on its way
  allCount: 0,       // the solutions of the catalogue, all of them
  queueSettleMs: 2500, // how long the queue folders take to settle after a change
  titles: {},
  seen: {},          // codes the user has looked at (kept in local storage)
  areas: {},
  checking: false,
  confirmAction: null,
  searchTimer: 0,
  visitedKey: 'packhall.visited',
  hosts: [
    { code: 'KVORV', name: 'Kestrova Orvic' },
    { code: 'KVLUM', name: 'Kestrova Lumet' },
    { code: 'KVSAN', name: 'Kestrova Sandre' }
  ],
  suiteAreas: { AREA_KVTOLLACE: true, AREA_KVTOLLACE2: true }
};

/* ---- Talking to the program ------------------------------------------ */

// The address of a page path with its arguments, each one encoded.
function pageAddress(path, args) {
  if (!args || !args.length)
    return path;
  return path + '?' + args.map(function (a) { return encodeURIComponent(String(a)); }).join('&');
}

// A synchronous request; the answer text, or '' when there was none.
function pageGet(path, args) {
  try {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', pageAddress(path, args), false);
    xhr.send(null);
    return xhr.status === 200 ? xhr.responseText : '';
  } catch (e) {
    return '';
  }
}

// A command with its arguments: the command's answer text.
function command(name) {
  return pageGet('request', Array.prototype.filter.call(arguments, function (a) { return a !== undefined; }));
}

// A command whose one argument travels as the request body.
function postCommand(name, body) {
  try {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', pageAddress('request', [name]), false);
    xhr.setRequestHeader('Content-Type', 'text/plain;charset=UTF-8');
    xhr.send(body);
    return xhr.status === 200 ? xhr.responseText : '';
  } catch (e) {
    return '';
  }
}

// An action of the window's menu (About, Help, Account, News): the window
// answers it by sending its command to parseCommand. Nothing waits for it.
function windowMenu(action) {
  try {
    var xhr = new XMLHttpRequest();
    xhr.open('GET', pageAddress('window_menu', [action]), true);
    xhr.send(null);
  } catch (e) {
  }
}

function askBool(name, a, b) { return command(name, a, b) === 'true'; }
function askNumber(name) {
  var n = parseInt(command(name), 10);
  return isNaN(n) ? 0 : n;
}
function askList(name) {
  var text = command(name);
  var set = {};
  if (text && text !== 'empty')
    text.split(',').forEach(function (c) { if (c) set[c] = true; });
  return set;
}
function askJson(name) {
  try { return JSON.parse(command(name)) || {}; } catch (e) { return {}; }
}

/* ---- Small helpers ----------------------------------------------------- */

function $(id) { return document.getElementById(id); }
function show(el, on) { if (el) el.hidden = !on; }
function text(el, value) { if (el) el.textContent = value == null ? '' : String(value); }
function keys(set) { return Object.keys(set); }

// A stable colour for an item code, and the first letter of its title.
function hueOf(code) {
  var h = 0;
  for (var i = 0; i < code.length; i++)
    h = (h * 31 + code.charCodeAt(i)) % 360;
  return h;
}
function initialOf(title) {
  var m = /[A-Za-z0-9\u00C0-\uFFFF]/.exec(title || '');
  return m ? m[0].toUpperCase() : '?';
}

function parseHtml(html) {
  var t = document.createElement('template');
  t.innerHTML = html;
  return t.content;
}

function codesOfList(html) {
  var set = {};
  if (html.indexOf('data-code') < 0)
    return set;
  var rows = parseHtml('<table>' + html + '</table>').querySelectorAll('[data-code]');
  for (var i = 0; i < rows.length; i++)
    if (rows[i].getAttribute('data-code'))
      set[rows[i].getAttribute('data-code')] = true;
  return set;
}

// The row of an item of the list, shown or not; null when the list has none.
function rowOf(code) {
  var item = PH.view.byCode[code];
  return item ? decorate(rowElement(item)) : null;
}

function titleOf(code) {
  if (!PH.titles[code] && PH.view.byCode[code])
    rowElement(PH.view.byCode[code]);
  return PH.titles[code] || code;
}

/* ---- Visited items (kept by the page) ---------------------------------- */

function visited() {
  try { return JSON.parse(localStorage.getItem(PH.visitedKey)) || {}; } catch (e) { return {}; }
}
function markVisited(code) {
  var v = visited();
  if (v[code])
    return;
  v[code] = 1;
  PH.seen = v;
  try { localStorage.setItem(PH.visitedKey, JSON.stringify(v)); } catch (e) { /* storage full or off */ }
  var row = rowOf(code);
  if (row) {
    row.classList.remove('unseen');
    paintRow(row);
  }
  refreshCounts();
}

/* ---- Notices ------------------------------------------------------------ */

function notice(kind, title, detail, stay) {
  var box = $('notices');
  if (!box)
    return;
  var n = document.createElement('div');
  n.className = 'notice ' + (kind || 'info');
  var icon = document.createElement('div');
  icon.className = 'notice-icon';
  icon.textContent = kind === 'ok' ? '\u2713' : kind === 'info' ? 'i' : '!';
  var body = document.createElement('div');
  body.className = 'notice-body';
  var t = document.createElement('div');
  t.className = 'notice-title';
  t.textContent = title;
  body.appendChild(t);
  if (detail) {
    var d = document.createElement('div');
    d.className = 'notice-text';
    d.textContent = detail;
    body.appendChild(d);
  }
  var close = document.createElement('button');
  close.type = 'button';
  close.className = 'notice-close';
  close.setAttribute('aria-label', 'Close');
  close.textContent = '\u2715';
  n.appendChild(icon);
  n.appendChild(body);
  n.appendChild(close);
  var dismiss = function () {
    n.classList.add('leaving');
    setTimeout(function () { if (n.parentNode) n.parentNode.removeChild(n); }, 220);
  };
  close.addEventListener('click', dismiss);
  n.phDismiss = dismiss;
  box.appendChild(n);
  while (box.children.length > 4)
    box.removeChild(box.firstChild);
  if (!stay)
    setTimeout(dismiss, kind === 'error' ? 12000 : 6000);
  return n;
}

// The "Getting ..." notice of an item goes when the item is no longer on its
// way: installed, dropped or cancelled.
function endGetting(code) {
  var n = PH.getting[code];
  delete PH.getting[code];
  if (n && n.parentNode && !n.classList.contains('leaving'))
    n.phDismiss();
}

/* ---- Dialogs ------------------------------------------------------------ */

function openDialog(id) {
  var overlay = $('overlay');
  var dialogs = overlay.querySelectorAll('.dialog');
  for (var i = 0; i < dialogs.length; i++)
    dialogs[i].hidden = dialogs[i].id !== id;
  overlay.hidden = false;
  var first = $(id).querySelector('input:not([type=radio]):not([type=checkbox]), .btn.primary');
  if (first)
    setTimeout(function () { first.focus(); }, 0);
}

// Closes the dialog shown: the overlay and the dialog itself.
function closeDialog() {
  var overlay = $('overlay');
  overlay.hidden = true;
  var dialogs = overlay.querySelectorAll('.dialog');
  for (var i = 0; i < dialogs.length; i++)
    dialogs[i].hidden = true;
  PH.confirmAction = null;
}

function confirmDialog(title, detail, okText, action) {
  text($('confirm_title'), title);
  text($('confirm_text'), detail);
  text($('confirm_ok'), okText);
  openDialog('dlg_confirm');
  PH.confirmAction = action;
}

function fillFacts(dl, rows) {
  dl.innerHTML = '';
  rows.forEach(function (r) {
    var dt = document.createElement('dt');
    var dd = document.createElement('dd');
    dt.textContent = r[0];
    dd.textContent = r[1];
    if (r[2])
      dd.className = r[2];
    dl.appendChild(dt);
    dl.appendChild(dd);
  });
}

function isTrue(v) { return v === true || v === 'true'; }

function showAbout() {
  var a = askJson('get_about_info');
  text($('about_version'), a.Version ? 'Version ' + a.Version : '');
  fillFacts($('about_facts'), [
    ['Help-desk ID', a.HDI || '000-000'],
    ['Account', isTrue(a.Synchronized) ? (a.userName || a.Login || 'Connected') : 'Not connected',
     isTrue(a.Synchronized) ? 'yes' : 'no'],
    ['Connection', isTrue(a.OfflineMode) ? 'Offline mode' : isTrue(a.Online) ? 'Online' : 'Not connected',
     isTrue(a.Online) && !isTrue(a.OfflineMode) ? 'yes' : 'no'],
    ['System', (a.System || '').replace(/;\s*$/, '')],
    ['Content folder', a.GallerinePath || ''],
    // "//": the programs are not in a folder of the suite.
    ['Suite folder', a.AppPath && a.AppPath !== '//' ? a.AppPath : 'Not installed']
  ]);
  text($('about_agent'), a.UserAgent || '');
  openDialog('dlg_about');
}

function showMyAccount() {
  var a = askJson('get_about_info');
  var connected = isTrue(a.Synchronized);
  text($('myaccount_title'), connected ? (a.userName || 'Your account') : 'No account connected');
  text($('myaccount_login'), connected ? (a.Login || '') : 'Connect an account to install the solutions you own.');
  text($('myaccount_avatar'), initialOf(a.userName || a.Login || '?'));
  text($('myaccount_change'), connected ? 'Change account' : 'Connect account');
  fillFacts($('myaccount_facts'), [
    ['Status', connected ? 'Connected' : 'Not connected', connected ? 'yes' : 'no'],
    ['Help-desk ID', a.HDI || '000-000'],
    ['Connection', isTrue(a.OfflineMode) ? 'Offline mode' : isTrue(a.Online) ? 'Online' : 'Not connected']
  ]);
  openDialog('dlg_myaccount');
}

function showAccount() {
  var a = askJson('get_about_info');
  $('account_login').value = a.Login || '';
  $('account_password').value = '';
  show($('account_error'), false);
  setAccountBusy(false);
  openDialog('dlg_account');
}

function setAccountBusy(busy, message) {
  show($('account_busy'), busy);
  text($('account_busy_text'), message || 'Connecting your account');
  var inputs = $('account_form').querySelectorAll('input, button');
  for (var i = 0; i < inputs.length; i++)
    inputs[i].disabled = busy;
}

function submitAccount() {
  var login = $('account_login').value.trim();
  var password = $('account_password').value;
  if (!login || !password) {
    text($('account_error'), 'Enter the e-mail address and the password of your Kestrova account.');
    show($('account_error'), true);
    return;
  }
  show($('account_error'), false);
  setAccountBusy(true);
  command('preferences_sync_ok', login, password);
  $('account_password').value = '';
}

function showHelp() {
  var a = askJson('get_about_info');
  text($('help_hdi'), a.HDI || '000-000');
  openDialog('dlg_help');
}

function showNews() {
  text($('news_updates'), askNumber('updates_count'));
  text($('news_new'), unvisitedCount());
  openDialog('dlg_news');
}

function showProxy(message) {
  var p = askJson('get_preferences_data');
  var mode = p.useProxy || 'AUTO';
  var radios = document.querySelectorAll('#proxy_form input[name=useProxy]');
  for (var i = 0; i < radios.length; i++)
    radios[i].checked = radios[i].value === mode;
  $('proxyType').value = p.proxyType && p.proxyType !== 'NONE' ? p.proxyType : 'HTTP';
  $('proxyHost').value = p.proxyHost || '';
  $('proxyPort').value = p.proxyPort && p.proxyPort !== '0' ? p.proxyPort : '';
  $('proxyLogin').value = p.proxyLogin || '';
  $('proxyPassword').value = p.proxyPassword || '';
  $('useAuthorization').checked = isTrue(p.useAuthorization);
  text($('proxy_message'), message || '');
  show($('proxy_message'), !!message);
  updateProxyForm();
  openDialog('dlg_proxy');
}

function proxyMode() {
  var checked = document.querySelector('#proxy_form input[name=useProxy]:checked');
  return checked ? checked.value : 'AUTO';
}

function updateProxyForm() {
  $('proxy_manual').classList.toggle('disabled', proxyMode() !== 'MANUAL');
  show($('proxy_auth'), $('useAuthorization').checked);
}

function saveProxy() {
  var data = {
    useProxy: proxyMode(),
    proxyType: $('proxyType').value,
    proxyHost: $('proxyHost').value.trim(),
    proxyPort: $('proxyPort').value.trim() || '0',
    proxyLogin: $('proxyLogin').value,
    proxyPassword: $('proxyPassword').value,
    useAuthorization: $('useAuthorization').checked ? 'true' : 'false'
  };
  postCommand('set_preferences_data', JSON.stringify(data));
  closeDialog();
  notice('ok', 'Network settings saved');
}

/* ---- Connection status ------------------------------------------------- */

function refreshStatus() {
  var a = askJson('get_about_info');
  var box = $('conn_status');
  if (!box || a.Version === undefined)
    return;
  var offline = isTrue(a.OfflineMode);
  var online = isTrue(a.Online) && !offline;
  box.setAttribute('data-state', online ? 'online' : 'offline');
  text($('conn_text'), offline ? 'Offline mode' : online ? 'Connected to Kestrova' : 'No connection');
}

/* ---- Counts and badges --------------------------------------------------- */

function unvisitedCount() {
  return askNumberArgs('get_unvisited_count', keys(visited()));
}
function askNumberArgs(name, args) {
  var n = parseInt(pageGet('request', [name].concat(args)), 10);
  return isNaN(n) ? 0 : n;
}

function setBadge(id, n) {
  var b = $(id);
  if (!b)
    return;
  text(b, n > 99 ? '99+' : n);
  show(b, n > 0);
}

// The menu's "All solutions" counts every solution of the catalogue; the
// new ones (not installed, not looked at yet) are counted beside it.
function refreshCounts() {
  var updates = askNumber('updates_count');
  var unseen = unvisitedCount();
  setBadge('badge_updates', updates);
  setBadge('badge_new', PH.allCount);
  text($('stat_updates'), updates);
  text($('stat_new'), unseen);
}

/* ---- The list ----------------------------------------------------------- */

// A catalogue may hold thousands of solutions, so the list is never laid out
// whole. Its HTML is cut into the areas' headers and the rows' texts; a row
// becomes an element the first time it is shown or asked for. Only the rows
// on screen and a screen's height above and below are in the page, between
// two spacers that stand for the others, so that the scroll bar shows the
// whole list. Rows come and go as the list scrolls; a row keeps its state
// while it is out of the page.
PH.rowHeight = 52;   // measured once rows are shown
PH.headHeight = 40;
PH.view = emptyView();

function emptyView() {
  return {
    groups: [],    // { id, head (thead, or null), rows: [item], collapsed }
    byCode: Object.create(null), // code -> its item: { code, html, group, el (its row once made) }
    entries: [],   // what the list shows, in order: { head, group } or { row, group }
    tops: [],      // each entry's top from the list's top, in pixels
    height: 0,
    table: null,
    first: 0,
    last: -1,
    pending: false
  };
}

function refreshStates() {
  var all = command('get_gallerine_list');
  PH.allCount = all ? all.split(',').length : 0;
  PH.installed = codesOfList(pageGet('select_list', ['menuInstalled', '']));
  PH.updates = codesOfList(pageGet('select_list', ['menuUpdates', '']));
  var downloading = askList('get_downloading_products');
  var keep = {};
  keys(downloading).forEach(function (c) {
    keep[c] = c in PH.downloading ? PH.downloading[c] : askNumberArgs('get_download_progress', [c]);
  });
  PH.downloading = keep;
  PH.installing = askList('get_installing_products');
  PH.own = askList('get_own_queued_products');
}

function selectMenu(id) {
  var item = $(id);
  if (!item)
    return;
  PH.menu = id;
  var items = document.querySelectorAll('.menu-item');
  for (var i = 0; i < items.length; i++)
    items[i].classList.toggle('active', items[i].id === id);
  text($('list_title'), item.getAttribute('data-title'));
  text($('list_sub'), item.getAttribute('data-subtitle'));
  showListView();
  loadList();
}

function loadList() {
  refreshStates();
  var search = $('search') ? $('search').value.replace(/&/g, ' ') : '';
  // The list asked for last is the one the program treats as current.
  var html = pageGet('select_list', [PH.menu, search]);
  renderList(html, search);
}

function renderList(html, search) {
  var box = $('sol_list_box');
  var scroll = $('list_scroll');
  var top = scroll ? scroll.scrollTop : 0;
  var view = PH.view = emptyView();
  box.innerHTML = '';
  if (html.indexOf('<tbody') < 0) {
    text($('list_empty_text'), html.replace(/<[^>]*>/g, '').trim() || 'Nothing to display');
    text($('list_empty_hint'), search.trim() ? 'No solution matches \u201c' + search.trim() + '\u201d.' :
      PH.menu === 'menuUpdates' ? 'All your solutions are up to date.' :
      PH.menu === 'menuInstalled' ? 'Solutions you install appear here.' : 'The catalogue has nothing here yet.');
    show($('list_empty'), true);
    text($('list_count'), '');
    return;
  }
  show($('list_empty'), false);
  PH.seen = visited();
  var group = null;
  var count = 0;
  var part;
  LIST_PARTS.lastIndex = 0;
  while ((part = LIST_PARTS.exec(html))) {
    if (/^<thead/i.test(part[0])) {
      var table = parseHtml('<table>' + part[0] + '</table>').firstElementChild;
      var head = table ? table.querySelector('thead') : null;
      var cell = head ? head.querySelector('td.atitle') : null;
      group = { id: cell ? cell.id : '', head: head, rows: [], collapsed: false };
      view.groups.push(group);
      if (cell) {
        var label = cell.querySelector('span');
        PH.areas[cell.id] = label ? label.textContent : '';
      }
      continue;
    }
    var code = ROW_CODE.exec(part[0]);
    if (!code)
      continue;
    if (!group) {
      group = { id: '', head: null, rows: [], collapsed: false };
      view.groups.push(group);
    }
    var item = { code: code[1] !== undefined ? code[1] : code[2], html: part[0], group: group, el: null };
    // A code written with character references is read as the page reads it.
    if (item.code.indexOf('&') >= 0)
      item.code = rowElement(item).getAttribute('data-code');
    if (!(item.code in view.byCode))
      view.byCode[item.code] = item;
    group.rows.push(item);
    count++;
  }
  view.groups.forEach(function (g, i) {
    var cell = g.head && g.head.querySelector('td.atitle');
    if (!cell)
      return;
    g.head.classList.toggle('list-first', i === 0);
    var counter = document.createElement('span');
    counter.className = 'area-count';
    counter.textContent = g.rows.length;
    cell.appendChild(counter);
    if (PH.suiteAreas[g.id]) {
      // Host products are not in the installed list; ask for each.
      g.rows.forEach(function (item) {
        if (item.code && askBool('is_installed', item.code))
          PH.installed[item.code] = true;
      });
    }
  });
  text($('list_count'), count === 1 ? '1 item' : count + ' items');

  view.table = document.createElement('table');
  view.table.className = 'sol-list';
  view.table.id = 'sol_list';
  view.above = spacer();
  view.below = spacer();
  view.table.appendChild(view.above);
  view.table.appendChild(view.below);
  box.appendChild(view.table);
  layoutList();
  // The list is as tall as it will be before it is scrolled back to where
  // it was; an empty table would bring it to its top.
  view.below.style.height = view.height + 'px';
  if (scroll)
    scroll.scrollTop = top;
  showRows(true);
}

// The parts of the list's HTML: an area's header, or a row.
var LIST_PARTS = /<thead\b[\s\S]*?<\/thead>|<tr\b[\s\S]*?<\/tr>/gi;
var ROW_CODE = /\sdata-code\s*=\s*(?:"([^"]*)"|'([^']*)')/i;

// The row element of an item, made from its text the first time.
function rowElement(item) {
  if (item.el)
    return item.el;
  var table = parseHtml('<table><tbody>' + item.html + '</tbody></table>').firstElementChild;
  var row = table ? table.querySelector('tr') : null;
  if (!row) {
    row = document.createElement('tr');
    row.className = 'sol-item';
    row.setAttribute('data-code', item.code);
  }
  var titleCell = row.querySelector('.sol-title');
  PH.titles[item.code] = titleCell ? titleCell.textContent.trim() : item.code;
  row.setAttribute('data-area', item.group.id);
  item.html = '';
  item.el = row;
  return row;
}

function spacer() {
  var s = document.createElement('tbody');
  s.className = 'sol-spacer';
  s.setAttribute('aria-hidden', 'true');
  return s;
}

// The entries the list shows (the rows of collapsed groups are left out) and
// where each one is.
function layoutList() {
  var view = PH.view;
  view.entries = [];
  view.groups.forEach(function (g) {
    if (g.head)
      view.entries.push({ head: g.head, group: g });
    if (!g.collapsed)
      g.rows.forEach(function (row) { view.entries.push({ row: row, group: g }); });
  });
  view.tops = new Array(view.entries.length);
  var y = 0;
  for (var i = 0; i < view.entries.length; i++) {
    view.tops[i] = y;
    y += view.entries[i].head ? PH.headHeight : PH.rowHeight;
  }
  view.height = y;
}

// The last entry that begins at or above y.
function entryAt(y) {
  var tops = PH.view.tops;
  var lo = 0;
  var hi = tops.length - 1;
  while (lo < hi) {
    var mid = (lo + hi + 1) >> 1;
    if (tops[mid] <= y)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// Where the list's top is inside its scrolled area.
function listTop() {
  var scroll = $('list_scroll');
  return PH.view.table.getBoundingClientRect().top - scroll.getBoundingClientRect().top + scroll.scrollTop;
}

// Puts the entries around the visible part of the list into the page; with
// `force` even when they are the ones there already.
function showRows(force) {
  var view = PH.view;
  var scroll = $('list_scroll');
  if (!view.table || !scroll || !view.entries.length)
    return;
  var screen = scroll.clientHeight || window.innerHeight;
  var at = scroll.scrollTop - listTop();
  var first = entryAt(at - screen);
  var last = entryAt(at + 2 * screen);
  if (!force && first === view.first && last === view.last)
    return;
  view.first = first;
  view.last = last;
  while (view.above.nextSibling !== view.below)
    view.table.removeChild(view.above.nextSibling);
  var shown = document.createDocumentFragment();
  var body = null;
  for (var i = first; i <= last; i++) {
    var entry = view.entries[i];
    if (entry.head) {
      shown.appendChild(entry.head);
      body = null;
      continue;
    }
    if (!body || body.group !== entry.group) {
      body = document.createElement('tbody');
      body.group = entry.group;
      shown.appendChild(body);
    }
    var row = rowElement(entry.row);
    freshen(row);
    body.appendChild(row);
  }
  view.table.insertBefore(shown, view.below);
  view.above.style.height = view.tops[first] + 'px';
  var end = last + 1 < view.tops.length ? view.tops[last + 1] : view.height;
  view.below.style.height = (view.height - end) + 'px';
  measureRows();
}

// The heights the list is laid out with are those of the rows and headers as
// the page draws them; when they differ, the list is laid out again.
function measureRows() {
  var view = PH.view;
  var row = view.table.querySelector('tr[data-code]');
  var head = view.table.querySelector('thead');
  var rowHeight = row ? row.getBoundingClientRect().height : 0;
  var headHeight = head ? head.getBoundingClientRect().height : 0;
  if ((!rowHeight || rowHeight === PH.rowHeight) && (!headHeight || headHeight === PH.headHeight))
    return;
  PH.rowHeight = rowHeight || PH.rowHeight;
  PH.headHeight = headHeight || PH.headHeight;
  layoutList();
  showRows(true);
}

function onListScroll() {
  var view = PH.view;
  if (view.pending)
    return;
  view.pending = true;
  requestAnimationFrame(function () {
    view.pending = false;
    if (view === PH.view)
      showRows(false);
  });
}

function toggleGroup(head) {
  var groups = PH.view.groups;
  for (var i = 0; i < groups.length; i++) {
    if (groups[i].head !== head)
      continue;
    groups[i].collapsed = !groups[i].collapsed;
    head.classList.toggle('collapsed', groups[i].collapsed);
    layoutList();
    showRows(true);
    return;
  }
}

// A row as it is about to be shown: drawn once, then brought up to date.
function freshen(row) {
  decorate(row);
  row.classList.toggle('selected', row.getAttribute('data-code') === PH.selected);
}

function decorate(row) {
  if (row.phDrawn)
    return row;
  row.phDrawn = true;
  var code = row.getAttribute('data-code');
  var title = titleOf(code);
  var titleCell = row.querySelector('.sol-title');
  if (titleCell)
    titleCell.title = title;
  var badge = row.querySelector('.sol-badge');
  if (badge) {
    badge.textContent = initialOf(title);
    badge.style.setProperty('--hue', hueOf(code));
  }
  if (!PH.seen[code] && !PH.installed[code])
    row.classList.add('unseen');
  paintRow(row);
  return row;
}

// The state cell of a row: installed, update, downloading, installing.
function stateOf(code) {
  if (code in PH.downloading)
    return { kind: 'busy', label: PH.downloading[code] < 0 ? 'Waiting' : 'Downloading', percent: PH.downloading[code] };
  if (PH.installing[code])
    return { kind: 'busy', label: 'Installing' };
  if (PH.updates[code])
    return { kind: 'update', label: 'Update' };
  if (PH.installed[code])
    return { kind: 'installed', label: 'Installed' };
  if (!PH.seen[code])
    return { kind: 'new', label: 'New' };
  return null;
}

function paintRow(row) {
  var cell = row.querySelector('.sol-state');
  if (!cell)
    return;
  var state = stateOf(row.getAttribute('data-code'));
  cell.innerHTML = '';
  if (!state)
    return;
  var pill = document.createElement('span');
  pill.className = 'pill ' + state.kind;
  if (state.percent !== undefined && state.percent >= 0) {
    var bar = document.createElement('span');
    bar.className = 'mini-bar';
    var fill = document.createElement('i');
    fill.style.width = Math.max(0, Math.min(100, state.percent)) + '%';
    bar.appendChild(fill);
    pill.appendChild(bar);
    pill.appendChild(document.createTextNode(state.percent + '%'));
  } else {
    pill.appendChild(document.createTextNode(state.label));
  }
  cell.appendChild(pill);
}

function repaint(code) {
  var row = rowOf(code);
  if (row)
    paintRow(row);
  if (code === PH.selected)
    paintActions(code);
}

function moveSelection(step) {
  var view = PH.view;
  if ($('list_view').hidden)
    return;
  var rows = [];
  for (var i = 0; i < view.entries.length; i++)
    if (view.entries[i].row)
      rows.push(i);
  if (!rows.length)
    return;
  var at = -1;
  for (var j = 0; j < rows.length; j++)
    if (view.entries[rows[j]].row.code === PH.selected)
      at = j;
  var next = rows[Math.max(0, Math.min(rows.length - 1, at + step))];
  selectItem(view.entries[next].row.code);
  revealEntry(next);
}

// Scrolls the list just enough to show the entry.
function revealEntry(i) {
  var view = PH.view;
  var scroll = $('list_scroll');
  var top = listTop() + view.tops[i];
  var bottom = top + (view.entries[i].head ? PH.headHeight : PH.rowHeight);
  if (top < scroll.scrollTop)
    scroll.scrollTop = top;
  else if (bottom > scroll.scrollTop + scroll.clientHeight)
    scroll.scrollTop = bottom - scroll.clientHeight;
  showRows(false);
}

/* ---- The details column ------------------------------------------------ */

function selectItem(code) {
  if (!code)
    return;
  PH.selected = code;
  var rows = document.querySelectorAll('#sol_list_box tr[data-code]');
  for (var i = 0; i < rows.length; i++)
    rows[i].classList.toggle('selected', rows[i].getAttribute('data-code') === code);
  markVisited(code);

  var title = titleOf(code);
  var row = rowOf(code);
  var area = row ? row.getAttribute('data-area') : '';
  text($('d_title'), title);
  text($('d_area'), PH.areas[area] || '');
  var avatar = $('d_avatar');
  text(avatar, initialOf(title));
  avatar.style.setProperty('--hue', hueOf(code));

  var installed = askBool('is_installed', code);
  if (installed)
    PH.installed[code] = true;
  else
    delete PH.installed[code];
  var version = command('product_version', code).trim();
  text($('d_version'), version.replace(/^(Installed )?[Vv]ersion /, '') || '-');
  var installedVersion = installed ? command('product_version', code, 'true').trim() : '';
  text($('d_installed_version'), installedVersion.replace(/^Installed version /, ''));
  show($('d_installed_row'), !!installedVersion);

  var free = askBool('isFree', code);
  var price = command('product_price', code).trim();
  text($('d_price'), free ? 'Free' : price || 'See the web site');
  var comment = command('product_price_comment', code).trim();
  text($('d_price_comment'), comment);
  show($('d_price_comment'), !!comment);

  paintRequirements(code);
  paintActions(code);
  loadDescription(code);
  show($('details_empty'), false);
  show($('details_area'), false);
  show($('details_item'), true);
}

function paintRequirements(code) {
  var box = $('d_requirements');
  box.innerHTML = '';
  PH.hosts.forEach(function (host) {
    if (host.code === code || !askBool('need_install_product', code, host.code))
      return;
    var wanted = command('product_requirements_ver', code, host.code);
    var name = command('product_requirements_name', code, host.code) || host.name;
    var met = askBool('is_installed', host.code) && !askBool('need_update_to_ver', host.code, wanted);
    var req = document.createElement('div');
    req.className = 'req ' + (met ? 'met' : 'missing');
    var mark = document.createElement('span');
    mark.className = 'req-mark';
    mark.textContent = met ? '\u2713' : '!';
    var body = document.createElement('div');
    var line = document.createElement('div');
    line.textContent = 'Needs ' + name + (wanted ? ' ' + wanted + ' or later' : '');
    var small = document.createElement('small');
    small.textContent = met ? 'Installed on this computer' : 'Install or update it first';
    body.appendChild(line);
    body.appendChild(small);
    req.appendChild(mark);
    req.appendChild(body);
    box.appendChild(req);
  });
}

function paintActions(code) {
  var installed = !!PH.installed[code];
  var update = installed && askBool('need_update', code);
  var downloading = code in PH.downloading;
  var installing = !!PH.installing[code];
  var busy = downloading || installing;
  show($('btn_install'), !installed && !busy);
  show($('btn_update'), update && !busy);
  show($('btn_uninstall'), installed && !busy);
  show($('btn_browse'), installed && $('btn_browse').getAttribute('data-has-content') === code);
  show($('btn_cancel'), downloading);
  var progress = $('d_progress');
  show(progress, busy);
  if (busy) {
    var percent = downloading ? PH.downloading[code] : -1;
    var bar = progress.querySelector('.progress');
    bar.classList.toggle('indeterminate', percent < 0);
    $('d_progress_bar').style.width = (percent < 0 ? 0 : percent) + '%';
    text($('d_progress_text'), installing ? 'Installing\u2026' :
      percent < 0 ? 'Waiting for the download to start\u2026' : 'Downloading\u2026 ' + percent + '%');
  }
}

// The item's description and, for an installed item, its content tables.
function loadDescription(code) {
  var page = parseHtml(pageGet('get_content', [code]));
  var desc = page.querySelector('.sc-desc');
  var content = page.querySelector('.sc-content');
  var d = $('d_desc');
  d.innerHTML = '';
  if (desc)
    while (desc.firstChild)
      d.appendChild(desc.firstChild);
  var hasContent = !!(content && content.querySelector('tr'));
  $('btn_browse').setAttribute('data-has-content', hasContent ? code : '');
  show($('btn_browse'), hasContent && !!PH.installed[code] && !(code in PH.downloading) && !PH.installing[code]);
  return content;
}

function showArea(areaId) {
  var desc = pageGet('get_area_desc', [areaId]);
  text($('a_title'), PH.areas[areaId] || areaId);
  var box = $('a_desc');
  box.innerHTML = '';
  box.appendChild(parseHtml(desc || '<p>No description.</p>'));
  show($('details_empty'), false);
  show($('details_item'), false);
  show($('details_area'), true);
}

/* ---- The content view -------------------------------------------------- */

function showListView() {
  show($('content_view'), false);
  show($('list_view'), true);
  showRows(true);
}

function browseContent(code) {
  var content = loadDescription(code);
  var body = $('content_body');
  body.innerHTML = '';
  if (content && content.querySelector('tr')) {
    body.appendChild(content);
  } else {
    var empty = document.createElement('div');
    empty.className = 'content-empty';
    empty.textContent = 'This solution has no content to show.';
    body.appendChild(empty);
  }
  text($('content_title'), titleOf(code));
  var view = $('content_view');
  if (!view.getAttribute('data-view'))
    view.setAttribute('data-view', 'tiled');
  show($('list_view'), false);
  show(view, true);
  body.scrollTop = 0;
}

/* ---- Actions ------------------------------------------------------------ */

function installSelected() {
  var code = PH.selected;
  if (!code)
    return;
  delete PH.told[code];
  command('DoInstall', code);
  PH.downloading[code] = -1;
  repaint(code);
  endGetting(code);
  PH.getting[code] = notice('info', 'Getting ' + titleOf(code), 'Packhall downloads and installs it in the background.', true);
}

function uninstallSelected() {
  var code = PH.selected;
  if (!code)
    return;
  confirmDialog('Uninstall ' + titleOf(code) + '?', 'Its content is removed from this computer. You can install it again at any time.',
    'Uninstall', function () {
      command('DoUnInstall', code);
      notice('info', 'Uninstalling ' + titleOf(code));
    });
}

function cancelSelected() {
  var code = PH.selected;
  if (!code)
    return;
  command('doCancelDownload', code);
  PH.told[code] = true; // the user's own cancel needs no notice
  delete PH.downloading[code];
  endGetting(code);
  repaint(code);
}

function checkForUpdates() {
  if (PH.checking)
    return;
  PH.checking = true;
  var button = $('btn_check_updates');
  button.classList.add('checking');
  button.disabled = true;
  text(button.querySelector('span'), 'Checking\u2026');
  command('OnUpdate');
}

// A check for updates has ended (the update checker says so, with the
// outcome's status code): the button can be pressed again. A check that
// brought a new catalogue is told about once the page has it
// (OnUpdate_Done); one that failed says why.
function checkEnded(code) {
  if (!PH.checking)
    return;
  if (code === 'UP') {
    PH.checkReloadPending = true;
    doneChecking();
    return;
  }
  if (code === 'NU' || code === 'EP' || code === '') {
    OnUpdate_Done();
    return;
  }
  doneChecking();
  notice('error', 'The check for updates failed', statusReason() || 'The connection to the server failed.');
}

// No check was made (offline, no account, the update checker could not be
// started): the check ends, and the page says why, never that everything is
// up to date.
function OnUpdate_NotMade(why) {
  if (!PH.checking)
    return;
  doneChecking();
  notice('warn', 'No check for updates was made', why);
}

function doneChecking() {
  PH.checking = false;
  var button = $('btn_check_updates');
  if (!button)
    return;
  button.classList.remove('checking');
  button.disabled = false;
  text(button.querySelector('span'), 'Check for updates');
}

function webAccount() {
  confirmDialog('Sign in on the web site?', 'Packhall closes and your web browser opens the Kestrova account page. ' +
    'Packhall starts again once you have signed in.', 'Continue', function () { command('sync_to_account'); });
}

/* ---- Wiring ------------------------------------------------------------- */

// Links never take the window away from its page: the program opens web
// and mail addresses in the user's browser and carries out its own links;
// anything else is not followed. Links to a place of the page itself
// ("#...") are the page's; a middle click on them opens nothing.
function followLink(e) {
  if (e.type === 'auxclick' && e.button !== 1)
    return false;
  var link = e.target.closest ? e.target.closest('a[href], area[href]') : null;
  if (!link)
    return false;
  var href = link.getAttribute('href');
  if (href.charAt(0) === '#' && e.type === 'click')
    return false;
  e.preventDefault();
  var address = /^kestrovaph:/i.test(href) ? href : link.href;
  if (href.charAt(0) !== '#' && /^(https?|mailto|kestrovaph):/i.test(address))
    OpenExtUrl(address);
  return true;
}

function onClick(e) {
  var t = e.target;
  if (followLink(e))
    return;
  var menuItem = t.closest('.menu-item, [data-menu]');
  if (menuItem) {
    e.preventDefault();
    closeDialog();
    selectMenu(menuItem.getAttribute('data-menu') || menuItem.id);
    return;
  }
  var menuAction = t.closest('[data-menu-action]');
  if (menuAction) {
    e.preventDefault();
    windowMenu(menuAction.getAttribute('data-menu-action'));
    return;
  }
  var cmd = t.closest('[data-command]');
  if (cmd) {
    e.preventDefault();
    parseCommand(cmd.getAttribute('data-command'));
    return;
  }
  var action = t.closest('[data-action]');
  if (action) {
    e.preventDefault();
    runAction(action.getAttribute('data-action'));
    return;
  }
  var viewButton = t.closest('[data-view]');
  if (viewButton && viewButton.classList.contains('seg')) {
    $('content_view').setAttribute('data-view', viewButton.getAttribute('data-view'));
    return;
  }
  var area = t.closest('td.atitle');
  if (area) {
    if (t.closest('.expand_collapse_area'))
      toggleGroup(area.closest('thead'));
    else
      showArea(area.id);
    return;
  }
  var row = t.closest('tr[data-code]');
  if (row && row.closest('#sol_list_box'))
    selectItem(row.getAttribute('data-code'));
}

function runAction(name) {
  switch (name) {
  case 'close-dialog': closeDialog(); break;
  case 'confirm': {
    var act = PH.confirmAction;
    closeDialog();
    if (act)
      act();
    break;
  }
  case 'install': installSelected(); break;
  case 'uninstall': uninstallSelected(); break;
  case 'cancel-download': cancelSelected(); break;
  case 'browse': browseContent(PH.selected); break;
  case 'back-to-list': showListView(); break;
  case 'check-updates': checkForUpdates(); break;
  case 'web-account': webAccount(); break;
  }
}

function onKey(e) {
  var typing = /^(INPUT|SELECT|TEXTAREA)$/.test(e.target.tagName);
  if (e.key === 'Escape' && !$('overlay').hidden) {
    closeDialog();
    return;
  }
  if (typing || !$('overlay').hidden)
    return;
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    moveSelection(e.key === 'ArrowDown' ? 1 : -1);
  } else if (e.key === '/') {
    e.preventDefault();
    $('search').focus();
  }
}

function onSearch() {
  clearTimeout(PH.searchTimer);
  PH.searchTimer = setTimeout(loadList, 250);
}

// The first command comes as the query of the main page. It is taken off
// the page's address once read, so that a reload of the page does not carry
// it out again.
function firstCommand() {
  var q = location.search.replace(/^\?/, '');
  if (q)
    history.replaceState(history.state, '', location.pathname);
  try { return decodeURIComponent(q); } catch (e) { return q; }
}

function start() {
  document.documentElement.classList.add('platform-' + (typeof platform === 'function' ? platform() : 'web'));
  document.addEventListener('click', onClick);
  document.addEventListener('auxclick', followLink);
  document.addEventListener('keydown', onKey);
  $('search').addEventListener('input', onSearch);
  $('account_form').addEventListener('submit', function (e) { e.preventDefault(); submitAccount(); });
  $('proxy_form').addEventListener('submit', function (e) { e.preventDefault(); saveProxy(); });
  $('proxy_form').addEventListener('change', updateProxyForm);
  $('overlay').addEventListener('click', function (e) { if (e.target === this) closeDialog(); });
  window.addEventListener('resize', function () {
    onResize(window.innerWidth, window.innerHeight);
    showRows(true);
  });
  $('list_scroll').addEventListener('scroll', onListScroll, { passive: true });
  onResize(window.innerWidth, window.innerHeight);
  selectMenu(PH.menu);
  refreshCounts();
  refreshStatus();
  var first = firstCommand();
  if (first)
    parseCommand(first);
}

document.addEventListener('DOMContentLoaded', start);

/* ---- Functions the program calls ----------------------------------------- */

// A window command: from the window's menu, other programs, or the page query.
function parseCommand(cmd) {
  cmd = String(cmd == null ? '' : cmd);
  if (document.readyState === 'loading') {
    // A command that arrives while the page is still being read waits for it.
    document.addEventListener('DOMContentLoaded', function () { parseCommand(cmd); });
    return;
  }
  var eq = cmd.indexOf('=');
  var code = eq >= 0 ? cmd.substring(eq + 1) : '';
  switch (eq >= 0 ? cmd.substring(0, eq + 1) : cmd) {
  case 'KVPH_ABOUT': showAbout(); return;
  case 'KVPH_HELP': showHelp(); return;
  case 'KVPH_MYACCOUNT': showMyAccount(); return;
  case 'KVPH_NEWS': showNews(); return;
  case 'KVPH_ACCOUNT': showAccount(); return;
  case 'KVPH_PROXY': showProxy(''); return;
  case 'KVPH_INSTALLED':
    selectMenu('menuInstalled');
    notice('ok', 'Installation finished', 'You can start using your new products.');
    return;
  case 'KVPH_AVAILABLE':
    selectMenu('menuUpdates');
    notice('info', 'Kestrova updates are available', 'Install them from this list.');
    return;
  case 'KVPH_CHECKED':
  case 'KVPH_CHECKED=':
    checkEnded(code);
    return;
  case 'KVPH_CANCELALLDOWNLOADS':
    keys(PH.downloading).forEach(function (c) { PH.told[c] = true; endGetting(c); });
    PH.downloading = {};
    loadList();
    notice('warn', 'Downloads cancelled', withReason('All downloads were stopped.'));
    return;
  case 'KVPH_CANCELDOWNLOAD=':
    PH.told[code] = true;
    delete PH.downloading[code];
    endGetting(code);
    repaint(code);
    notice('warn', 'Download cancelled', withReason(titleOf(code) + ' was not downloaded.'));
    return;
  case 'KVPH_CANCELINSTALL=':
    delete PH.downloading[code];
    delete PH.installing[code];
    endGetting(code);
    repaint(code);
    notice('error', 'Not enough disk space', titleOf(code) + ' could not be installed. Free some space and try again.', true);
    return;
  case 'KVPH_SHOWCONNECTTOACCAUNTMSG': command('showConnectToAccountMessage'); return;
  case 'KVPH_SYNC_CALLBACK':
    setAccountBusy(true, 'Loading your account');
    command('preferences_sync_callback');
    return;
  case 'KVPH_RELOADINDEX':
    command('reload_index');
    if ($('search').value.trim())
      loadList();
    return;
  }
  if (cmd.indexOf('KVPH_PROXY ') === 0)
    showProxy(cmd.substring('KVPH_PROXY '.length));
  // Anything else (a user-interface mode such as "-Silent") shows the catalogue.
}

function ConnectionStatusChanged() { refreshStatus(); }

function onResize(width, height) {
  document.body.classList.toggle('narrow', width > 0 && width < 1180);
  document.body.setAttribute('data-height', String(height | 0));
}

function on_preferences_sync_success() {
  setAccountBusy(false);
  if (!$('overlay').hidden && !$('dlg_account').hidden)
    closeDialog();
  refreshStatus();
  loadList();
  refreshCounts();
  notice('ok', 'Account connected', 'Your solutions are now linked to this computer.');
}

// The account was not connected; the program says why (not accepted, or
// the connection failed).
function on_preferences_sync_failed(why) {
  setAccountBusy(false);
  text($('account_error'), why || 'The account was not connected.');
  show($('account_error'), true);
}

function AvailableProductsDidLoadFromDisk() {
  loadList();
  refreshCounts();
  if (PH.selected && rowOf(PH.selected))
    selectItem(PH.selected);
}

function OnUpdate_Done() {
  if (!PH.checking && !PH.checkReloadPending)
    return;
  PH.checkReloadPending = false;
  doneChecking();
  var n = askNumber('updates_count');
  notice(n ? 'info' : 'ok', n ? n + (n === 1 ? ' update is' : ' updates are') + ' available' : 'Everything is up to date');
}

// A queue folder changed. The items the page shows on their way (queued,
// downloading, installing) are looked at again; one that left every queue
// without being installed was dropped, by the downloader after a failure or
// by another program. The queue folders are read a moment after they change,
// one after the other, so an item moving from one to the next may seem gone
// for a moment: it counts as dropped only when it is still gone once they
// have settled. Then the page says so, with the reason the status file
// gives, and Install can be pressed again. The queues are the machine's:
// only the items this user queued are this user's to be told of.
function QueueChanged() {
  var before = {};
  var own = PH.own;
  keys(PH.downloading).concat(keys(PH.installing)).forEach(function (c) { before[c] = true; });
  refreshAllStates();
  var left = keys(before).filter(function (c) { return !onItsWay(c); });
  if (!left.length)
    return;
  setTimeout(function () {
    refreshAllStates();
    var dropped = left.filter(function (c) { return own[c] && !onItsWay(c) && !installedNow(c) && !PH.told[c]; });
    left.forEach(function (c) {
      if (!onItsWay(c)) {
        delete PH.told[c];
        endGetting(c);
      }
    });
    if (dropped.length)
      notice('warn', dropped.length === 1 ? 'Download stopped' : 'Downloads stopped',
        withReason(dropped.map(titleOf).join(', ') + (dropped.length === 1 ? ' is' : ' are') + ' no longer queued.'), true);
  }, PH.queueSettleMs);
}

// The states of every item read again from the queues and the installed
// collection; each row made so far, the selected item's actions and the
// counts show them.
function refreshAllStates() {
  refreshStates();
  var view = PH.view;
  for (var code in view.byCode)
    if (view.byCode[code].el)
      paintRow(view.byCode[code].el);
  if (PH.selected)
    paintActions(PH.selected);
  refreshCounts();
}

function onItsWay(code) { return code in PH.downloading || !!PH.installing[code]; }
function installedNow(code) { return !!PH.installed[code] && !askBool('need_update', code); }
// A notice's text followed by why downloads stopped, when the program knows.
function withReason(detail) {
  var reason = statusReason();
  return reason ? detail + ' ' + reason : detail;
}
// Why the last exchange with the server failed, when the program knows.
function statusReason() { return command('download_stop_reason'); }

function eventProgressDownloading(id, percent) {
  var p = parseInt(percent, 10);
  PH.downloading[id] = isNaN(p) ? -1 : p;
  repaint(id);
}

function eventReadyForInstall(id) {
  delete PH.downloading[id];
  PH.installing[id] = true;
  repaint(id);
}

function eventInstalled(id) {
  endGetting(id);
  delete PH.downloading[id];
  delete PH.installing[id];
  delete PH.updates[id];
  PH.installed[id] = true;
  notice('ok', titleOf(id) + ' is installed');
  refreshCounts();
  if (PH.menu === 'menuInstalled' || PH.menu === 'menuUpdates')
    loadList();
  else
    repaint(id);
  if (id === PH.selected)
    selectItem(id);
}

function onUninstallItem(id) {
  delete PH.installed[id];
  delete PH.updates[id];
  notice('ok', titleOf(id) + ' was uninstalled');
  refreshCounts();
  loadList();
  if (id === PH.selected)
    selectItem(id);
}

function onCancelUninstallItem(id) {
  notice('warn', 'Uninstall cancelled', titleOf(id) + ' stays installed.');
  refreshAllStates();
}

// A link of the program's scheme that the page went to could not be opened:
// the message of the page that says so (its heading and text), as a notice
// that stays until it is closed. The page is read as data, never run.
function showLinkError(html) {
  var page = new DOMParser().parseFromString(String(html), 'text/html');
  var title = page.querySelector('h1');
  var detail = page.querySelector('p');
  notice('error', title ? title.textContent.trim() : '', detail ? detail.textContent.trim() : '', true);
}

// A document the user clicked was not opened: why, in a notice. The reason
// is one word of the program's; the name is the document's file name.
function onDocumentNotOpened(reason, name) {
  var why = {
    kind: 'Packhall opens only pictures, PDF documents, plain text, tables and documents of the Kestrova applications.',
    size: 'It is too large to be checked and opened safely.',
    room: 'There is not enough room for the private copy it would be opened from.',
    missing: 'The file could not be found.',
    outside: 'It lies outside the folders Packhall opens documents from.',
    notfile: 'It is a folder or a special file, not a document.',
    denied: 'You are not allowed to read it.',
    unreadable: 'The file could not be read.',
    copies: 'The folder Packhall makes private copies of documents in belongs to another user or is not a folder.',
    noapp: 'No application on this computer opens documents of this kind.'
  };
  notice('warn', name ? name + ' was not opened' : 'The document was not opened',
    why.hasOwnProperty(reason) ? why[reason] : 'The file could not be opened.');
}

// Links of the content pages, of the program's own scheme and of the web.
// The address travels as the request body, so that it arrives whole even
// when it holds an "&".
function OpenExtUrl(url) {
  postCommand('OpenExtUrl', String(url));
}
